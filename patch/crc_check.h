// Brings one file set up to date: fetches its CRC list, compares every listed file with the copy
// under the local folder (size and write time first, the CRC-32 only when the time differs) and
// downloads each file that differs. Runs on the patch thread; progress and the stop check go
// through the patcher's owner. Failures add localized messages to messages when it is given.
#pragma once

#include "base/message_list.h"
#include "config/patch_config.h"
#include "patch/crc_list.h"
#include "patch/crc_patcher.h"
#include "patch/file_set_update.h"

#include <filesystem>
#include <string_view>

// Fetches "<crcpatch_url>/<crcversion>/crclist" and checks the save folder against it (files are
// fetched from "<crcpatch_url>/<crcversion>/<name>"). False on a stop request, a list that
// cannot be fetched or holds no file, or a file that cannot be brought up to date. With the
// publisher's key, the set's manifest must pass the release guard, and so must its chunks list
// ("chunks/list") when the server has one: its indexes allow delta updates of big files.
//
// root is the launcher's folder, at or above the save folder: every folder level below it is
// opened without following a symbolic link. Empty: the save folder itself is the root.
bool ProcessCrcEntry(const EL_PatchEntry& entry, EL_CrcPatcher& patcher,
                     std::u16string_view save_folder, EL_MessageList* messages,
                     const std::filesystem::path& root = {});

// Checks every file of table under local_folder and downloads those that differ from
// base_location + name. A file whose size and write time match the list is not read at all; one
// whose size matches but time differs is confirmed by its CRC-32 and then given the listed time.
// A name that is absolute or climbs out of local_folder is refused with "CRC_NAME_REFUSED"
// (nothing is written for it); the other files are still brought up to date and the result is
// then false. True when every listed file is up to date.
//
// Files are reached through folders held by descriptor (platform::Folder), so a link planted in
// the game folder cannot lead outside root: a folder level that is a link is refused with
// "LINK_REFUSED" (path), the files below it are left alone and the result is false; a listed file
// that is a link is neither read nor timed, but replaced by the real file. Temporary files that a
// killed run left in a folder are removed when the folder is first written. The phases of the
// work are those of EL_FileSetUpdate (patch/file_set_update.h).
//
// chunks (from the set's accepted chunks list; null for none): big files that have a signed chunk
// index and an old copy on disk are updated by delta (only the changed parts are fetched); one
// that cannot be falls back to the whole file, with a warning.
bool CheckAndUpdateFiles(EL_CrcPatcher& patcher, const EL_CrcTable& table,
                         std::u16string_view base_location, std::u16string_view local_folder,
                         EL_MessageList* messages, const std::filesystem::path& root = {},
                         const EL_SetChunkIndexes* chunks = nullptr);

// What ConfirmSignedProgram found.
enum class EL_ProgramCheck {
  Matches,   // the file holds exactly what the set's signed manifest lists for it
  NotListed, // the set does not list it (or the launcher carries no key)
  Differs,   // listed, but the installed file is missing or holds other bytes
  Failed,    // the list or the manifest could not be had or was refused (messages say why)
};

// For a set this run does not bring up to date (with -n, or a program that only a later set
// carries): compares the installed program the release guard expects (EL_ReleaseGuard::Program,
// a file under save_folder) with what the set's signed manifest lists for it, by size and
// SHA-256. Fetches the set's list and manifest (the manifest passes the release guard as in
// ProcessCrcEntry) and reads the one file.
EL_ProgramCheck ConfirmSignedProgram(const EL_PatchEntry& entry, EL_CrcPatcher& patcher,
                                     const std::filesystem::path& save_folder,
                                     EL_MessageList* messages);
