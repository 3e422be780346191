/*
 * Holds the fixed list of page commands, each with its thread and error family, and serves it
 * whole or by name.
 */
#include "bridge/command_table.hpp"

#include <array>

namespace orv::bridge {
namespace {

using enum CommandThread;
using enum ErrorFamily;

// self_update is the shell's asynchronous task; here it waits on a worker like the others.
constexpr std::array<CommandInfo, 15> kCommands{{
    {"status", kWindow, kCore},
    {"pause", kWindow, kCore},
    {"install", kWorker, kCore},
    {"play", kWorker, kCore},
    {"play_previous", kWorker, kCore},
    {"repair", kWorker, kCore},
    {"check_folder", kWindow, kCore},
    {"change_folder", kWorker, kCore},
    {"data_folder", kWindow, kCore},
    {"open_logs", kWindow, kCore},
    {"open_url", kWindow, kCore},
    {"self_update", kWorker, kCore},
    {"login", kWorker, kLogin},
    {"logout", kWorker, kLogin},
    {"account", kWorker, kLogin},
}};

}  // namespace

// The span views constant static storage, so it stays valid for the whole run and needs no lock.
std::span<const CommandInfo> command_table() { return kCommands; }

// Names match exactly, case included: "Status" finds nothing. The entry is returned as a copy,
// though its name still views the table's text.
std::optional<CommandInfo> find_command(std::string_view name) {
  for (const CommandInfo& info : kCommands) {
    if (info.name == name) return info;
  }
  return std::nullopt;
}

}  // namespace orv::bridge
