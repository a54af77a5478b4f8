#pragma once
// Registration of every page command, one function per group.
#include "command_table.hpp"

namespace orv {

void register_session_commands(CommandTable& table);       // set_auth, clear_auth
void register_server_probe_commands(CommandTable& table);  // ping_server, fetch_config
void register_window_commands(CommandTable& table);        // close_window
void register_game_files_commands(CommandTable& table);    // is_game_installed, launch_game, uninstall_game, get_available_disks
void register_game_data_commands(CommandTable& table);     // load_games_data, save_game_data, delete_game_data
void register_install_commands(CommandTable& table);       // install_game, cancel_install, install_status
void register_saved_token_commands(CommandTable& table);   // get_saved_token
void register_verify_commands(CommandTable& table);        // verify_game

inline void register_all_commands(CommandTable& table) {
    register_session_commands(table);
    register_server_probe_commands(table);
    register_window_commands(table);
    register_game_files_commands(table);
    register_game_data_commands(table);
    register_install_commands(table);
    register_saved_token_commands(table);
    register_verify_commands(table);
}

}  // namespace orv
