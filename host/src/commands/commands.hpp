#pragma once
// The page's commands, one group per file in commands/: each group registers its
// commands (name, lane, arguments, body) on the table. A new command goes into its
// group's file; a new group is one more file, one declaration here and one line in
// register_all_commands.
#include "commands/command_context.hpp"
#include "commands/command_table.hpp"

namespace orv {

// set_auth, clear_auth, get_saved_token
void register_session_commands(CommandTable& table);
// ping_server, fetch_config
void register_server_commands(CommandTable& table);
// close_window, confirm, open_external, drag_window
void register_window_commands(CommandTable& table);
// is_game_installed, launch_game, uninstall_game, get_available_disks,
// get_disk_space, verify_game
void register_game_files_commands(CommandTable& table);
// load_games_data, save_game_data, delete_game_data
void register_game_data_commands(CommandTable& table);
// install_game, cancel_install, install_status, the download queue's commands,
// get_archive_sizes
void register_install_commands(CommandTable& table);

// get_playtime, get_achievements, get_player_summary, get_unsent_progress,
// mark_progress_sent
void register_progress_commands(CommandTable& table);

inline void register_all_commands(CommandTable& table) {
    register_session_commands(table);
    register_server_commands(table);
    register_window_commands(table);
    register_game_files_commands(table);
    register_game_data_commands(table);
    register_install_commands(table);
    register_progress_commands(table);
}

}  // namespace orv
