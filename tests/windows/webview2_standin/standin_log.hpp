#pragma once
// What the stand-in saw, one line at a time, in the file named by
// ORV_WEBVIEW2_STANDIN_LOG (a Windows path). Each line is written and closed at once:
// the program ends with _Exit, and a stuck run must still leave what it got to.
#include <string>

namespace orv::standin {

void record(const std::string& line);

// Writes `bytes` beside the record, as "<record>.<suffix>"; gives that file's name.
std::string keep_beside_record(const std::string& suffix, const std::string& bytes);

std::string utf8(const wchar_t* text);
inline std::string utf8(const std::wstring& text) { return utf8(text.c_str()); }
std::wstring wide(const std::string& text);

}  // namespace orv::standin
