# Stages one demo game (its data files plus the shared demo program under the game's
# executable name, executable bits set) and packs it into a ZIP whose entries carry
# Unix permissions, so an unpacked game can be started at once.
# Inputs: GAME_DIR, LAUNCHER_SCRIPT, EXE_NAME, STAGE_DIR, ARCHIVE, ZIP_TOOL.
file(REMOVE_RECURSE ${STAGE_DIR})
file(MAKE_DIRECTORY ${STAGE_DIR})
file(GLOB_RECURSE entries RELATIVE ${GAME_DIR} ${GAME_DIR}/*)
foreach(entry ${entries})
  get_filename_component(parent ${entry} DIRECTORY)
  file(COPY ${GAME_DIR}/${entry} DESTINATION ${STAGE_DIR}/${parent}
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
file(COPY_FILE ${LAUNCHER_SCRIPT} ${STAGE_DIR}/${EXE_NAME})
file(CHMOD ${STAGE_DIR}/${EXE_NAME} FILE_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
get_filename_component(archive_dir ${ARCHIVE} DIRECTORY)
file(MAKE_DIRECTORY ${archive_dir})
file(REMOVE ${ARCHIVE})
execute_process(COMMAND ${ZIP_TOOL} -q -X -r ${ARCHIVE} .
                WORKING_DIRECTORY ${STAGE_DIR}
                RESULT_VARIABLE zip_result)
if(NOT zip_result EQUAL 0)
  message(FATAL_ERROR "zip failed for ${GAME_DIR}: ${zip_result}")
endif()
