// journal/UserKey.h -- the user's secret key and private durable folder.
//
// Every journal is sealed with a keyed tag (file/KeyedHash.h), so that a
// journal that somebody else wrote -- another user on a shared folder or a
// memory card, which keeps no owners -- is never taken for the user's own.
// The key is made on first use from the system's random source and kept in
// the user's private durable folder, which also holds the journals that
// cannot live beside their database:
//     POSIX   $XDG_STATE_HOME/MorvatchWordPlugin/ (else ~/.local/state/...)
//     win32   %LOCALAPPDATA%\MorvatchWordPlugin\ (else the profile's local
//             application data folder)
// The key file holds kUserKeySignature and the 16 bytes of the key, is its
// user's alone from the open that makes it (mode 0600 on POSIX and under
// Wine; on Windows a descriptor that grants the user alone), and is written
// as every durable file is (file/PublishedFile.h): under a name of its own,
// flushed, then renamed into place, never over another, so that a power cut
// or a second process never leaves half a key: whichever process renames
// first wins, and the other takes the key it finds.
#ifndef MORVATCH_JOURNAL_USERKEY_H
#define MORVATCH_JOURNAL_USERKEY_H

#include <cstdint>

#include "file/HFile.h"
#include "journal/KeyedHash.h"

// The folder's name in the user's state folder, and the key file's in it.
constexpr char kUserStateFolderName[] = "MorvatchWordPlugin";
constexpr char kUserKeyFileName[] = "journal-key";
constexpr char kUserKeySignature[8] = {'M', 'W', 'P', 'K', 'e', 'y', '1', '\n'};
constexpr std::uint32_t kUserKeyFileSize = sizeof kUserKeySignature + kKeyedHashKeySize;

// The user's private durable folder, with a trailing separator, in `folder`
// (kPathSize bytes). false, with the system's reason in *error, when there
// is none to be had (no home, a read-only one, a folder others may change,
// one on a tmpfs); `folder` then names the folder refused, or is empty
// where none could be named.
bool GetUserStateFolder(char* folder, std::uint32_t* error);

// The user's key, made when it does not exist yet. false, with the reason in
// *error, when no key can be had: no private folder, no random source, or a
// key file that is damaged or not the user's alone (it is left as it is, for
// the user to look at; the journals it sealed cannot be told without it).
// With `makeIfMissing` false a missing key is not made (looking at a
// journal writes nothing): false, with error 2.
bool GetUserKey(HashKey* key, std::uint32_t* error, bool makeIfMissing = true);

// Does the system keep an owner for every file, so that a journal nobody
// sealed can still be told to be the user's (POSIX)? Not on Windows, where
// the library does not ask, nor on a memory card of any system.
bool SystemKeepsFileOwners();

#endif  // MORVATCH_JOURNAL_USERKEY_H
