// Linux: who a comN link of the port map belongs to. A link the port map made
// (RegisterComPortLink: a simulator's, a test's) has an owner record beside it,
// comN.owner, holding the link's target, which the registering process keeps
// locked (flock) until it removes the link or ends. The kernel drops the lock with
// the process however it ends, kill -9 included, so a record nobody holds marks a
// link left behind: the pseudo-terminal it names may by now be another program's.
// A link made by hand (to /dev/serial/by-id/...) has no record and is the user's.
//
// Registrations and clean-ups in a folder take turns on its lock file, .lock;
// reading the map takes no lock.
#pragma once

#include <string>

// The folder's lock, held while this object lives. Throws std::runtime_error.
class TSpComPortFolderLock {
public:
  explicit TSpComPortFolderLock(const std::string& Folder);
  ~TSpComPortFolderLock();
  TSpComPortFolderLock(const TSpComPortFolderLock&) = delete;
  TSpComPortFolderLock& operator=(const TSpComPortFolderLock&) = delete;

private:
  int FFd;
};

enum TSpComPortOwnerState {
  osNone,  // no record, or one made for another target: the user's link
  osAlive, // its owner holds the record
  osGone,  // its owner has ended: the link is left over
};

// The state of the link Name in Folder.
TSpComPortOwnerState ComPortOwnerState(const std::string& Folder, const std::string& Name);

// Under the folder's lock: the link Name removed with its record, if they are
// still left over.
void DropLeftOverComPortLink(const std::string& Folder, const std::string& Name);

// Under the folder's lock, before the link Name is made: takes its record for this
// process, naming Target. False when another process holds it (a live owner whose
// link went missing): the name is not free.
bool HoldComPortOwner(const std::string& Folder, const std::string& Name,
                      const std::string& Target);
// Under the folder's lock, after the link has gone (or was never made): removes
// the record this process holds for Name. Nothing when it holds none.
void ReleaseComPortOwner(const std::string& Folder, const std::string& Name);
