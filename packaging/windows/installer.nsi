; The per-user installer of the Windows program, built on Debian by makensis (package
; nsis) through packaging/windows/make-installer.sh, which passes:
;   PRODUCT_NAME, APP_IDENTIFIER, VERSION, PUBLISHER   from cmake/app_identity.cmake
;   PROGRAM_DIR    the folder holding orv-launcher.exe and WebView2Loader.dll
;   ICON           the program's icon
;   OUT_FILE       the installer to write
;   WEBVIEW2_BOOTSTRAPPER   (optional) Microsoft's Evergreen bootstrapper, carried and
;                  run when the player has no WebView2 runtime
; No administrator rights: the program goes to %LOCALAPPDATA%\Programs, its uninstall
; entry to HKCU. The player's data (%APPDATA%\<identifier>, %LOCALAPPDATA%\<identifier>,
; the saved sign-in in the Credential Manager) is never touched by an install, and an
; uninstall keeps it unless the player asks otherwise.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include Sections.nsh

!define PROGRAM_EXE "orv-launcher.exe"
!define WINDOW_CLASS "OrvLauncherMain"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_IDENTIFIER}"
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_EXE}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Russian"

LangString SEC_PROGRAM ${LANG_RUSSIAN} "${PRODUCT_NAME}"
LangString SEC_DESKTOP ${LANG_RUSSIAN} "Ярлык на рабочем столе"
LangString SEC_UN_PROGRAM ${LANG_RUSSIAN} "Программа ${PRODUCT_NAME} и её ярлыки"
LangString SEC_UN_DATA ${LANG_RUSSIAN} "Удалить данные: список игр, сохранённый вход и кэш (папки установленных игр останутся)"
LangString ASK_CLOSE ${LANG_RUSSIAN} "${PRODUCT_NAME} сейчас запущен. Закрыть его и продолжить?"
LangString STILL_RUNNING ${LANG_RUSSIAN} "${PRODUCT_NAME} не закрылся. Закройте его и попробуйте ещё раз."
LangString RUNTIME_MISSING ${LANG_RUSSIAN} "Для работы ${PRODUCT_NAME} нужен компонент Microsoft Edge WebView2 Runtime, а он не установлен на этом компьютере.$\n$\nОткрыть страницу загрузки WebView2 Runtime в браузере?"
LangString RUNTIME_INSTALLING ${LANG_RUSSIAN} "Установка Microsoft Edge WebView2 Runtime…"

; --- The running launcher -------------------------------------------------------------
; Its window (one launcher runs at a time) is asked to close with WM_CLOSE, as its frame
; button does; the wizard asks the player first, a silent run does not. Once the window
; is gone the process may still be ending: the program file is written only when no
; running image holds it any more (it opens for writing), and a process that still holds
; it after 5 seconds is ended with taskkill; after 10 seconds the install stops.
!macro CLOSE_LAUNCHER_FUNCTION prefix
Function ${prefix}CloseRunningLauncher
  FindWindow $0 "${WINDOW_CLASS}"
  ${If} $0 <> 0
    MessageBox MB_OKCANCEL|MB_ICONQUESTION "$(ASK_CLOSE)" /SD IDOK IDOK close
    Abort
    close:
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    StrCpy $1 0
    ${Do}
      FindWindow $0 "${WINDOW_CLASS}"
      ${If} $0 = 0
      ${OrIf} $1 >= 100
        ${Break}
      ${EndIf}
      Sleep 100
      IntOp $1 $1 + 1
    ${Loop}
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM_EXE}"
    Return
  ${EndIf}
  StrCpy $1 0
  ${Do}
    ClearErrors
    FileOpen $2 "$INSTDIR\${PROGRAM_EXE}" a
    ${IfNot} ${Errors}
      FileClose $2
      Return
    ${EndIf}
    ${If} $1 = 50
      nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${PROGRAM_EXE}'
      Pop $2
    ${ElseIf} $1 >= 100
      MessageBox MB_OK|MB_ICONSTOP "$(STILL_RUNNING)" /SD IDOK
      Abort
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro CLOSE_LAUNCHER_FUNCTION ""
!insertmacro CLOSE_LAUNCHER_FUNCTION "un."

; --- The WebView2 runtime ---------------------------------------------------------------
; Installed when its version `pv` is registered for the machine (64- or 32-bit view) or
; for this user, and is not 0.0.0.0. Pushes 1 or 0.
Function WebView2Present
  ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    Push 0
  ${Else}
    Push 1
  ${EndIf}
FunctionEnd

Function EnsureWebView2Runtime
  Call WebView2Present
  Pop $0
  ${If} $0 = 1
    Return
  ${EndIf}
!ifdef WEBVIEW2_BOOTSTRAPPER
  DetailPrint "$(RUNTIME_INSTALLING)"
  InitPluginsDir
  File "/oname=$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe" "${WEBVIEW2_BOOTSTRAPPER}"
  ExecWait '"$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe" /silent /install' $1
  DetailPrint "MicrosoftEdgeWebview2Setup.exe: $1"
  Call WebView2Present
  Pop $0
  ${If} $0 = 1
    Return
  ${EndIf}
!endif
  ${IfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "$(RUNTIME_MISSING)" IDNO done
    ExecShell "open" "${WEBVIEW2_PAGE}"
    done:
  ${EndIf}
FunctionEnd

; --- Install ----------------------------------------------------------------------------
Section "!$(SEC_PROGRAM)" SecProgram
  SectionIn RO
  Call CloseRunningLauncher
  SetOutPath "$INSTDIR"
  File "${PROGRAM_DIR}\${PROGRAM_EXE}"
  File "${PROGRAM_DIR}\WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${PROGRAM_EXE}" "" "$INSTDIR\${PROGRAM_EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  Call EnsureWebView2Runtime
SectionEnd

Section "$(SEC_DESKTOP)" SecDesktop
  CreateShortcut "$DESKTOP\${PRODUCT_NAME}.lnk" "$INSTDIR\${PROGRAM_EXE}" "" "$INSTDIR\${PROGRAM_EXE}" 0
SectionEnd

; Installed again without the desktop shortcut: an earlier one goes.
Section "-DesktopShortcutOff"
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    Delete "$DESKTOP\${PRODUCT_NAME}.lnk"
  ${EndIf}
SectionEnd

; --- Uninstall --------------------------------------------------------------------------
Section "!un.$(SEC_UN_PROGRAM)" SecUnProgram
  SectionIn RO
  Call un.CloseRunningLauncher
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Delete "$DESKTOP\${PRODUCT_NAME}.lnk"
  Delete "$INSTDIR\${PROGRAM_EXE}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  ; Only the folder the installer made, and only when nothing else was put in it.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Off unless the player ticks it; a silent uninstall keeps the data.
Section /o "un.$(SEC_UN_DATA)" SecUnData
  RMDir /r "$APPDATA\${APP_IDENTIFIER}"
  RMDir /r "$LOCALAPPDATA\${APP_IDENTIFIER}"
  ; The saved sign-in: the generic credentials named "<identifier>/<user name>".
  System::Call 'advapi32::CredEnumerateW(w "${APP_IDENTIFIER}/*", i 0, *i .r1, *p .r2) i .r0'
  ${If} $0 <> 0
    StrCpy $3 0
    ${DoWhile} $3 < $1
      IntPtrOp $4 $3 * ${NSIS_PTR_SIZE}
      IntPtrOp $4 $2 + $4
      System::Call '*$4(p .r5)'
      System::Call '*$5(i, i, w .r6)'
      System::Call 'advapi32::CredDeleteW(w r6, i 1, i 0)'
      IntOp $3 $3 + 1
    ${Loop}
    System::Call 'advapi32::CredFree(p r2)'
  ${EndIf}
SectionEnd
