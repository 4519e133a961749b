#pragma once

#include <cstdint>
#include <string>

// What the file system says about a plain regular file: enough to tell that two names are the
// same file or that a file was replaced. For information only; the content decides identity.
struct FileIdentity {
  uint64_t Size = 0;
  uint64_t Device = 0;
  uint64_t Inode = 0;
};

// Fills *Id for the regular file at Path, following symbolic links. Returns false and sets
// *Error (naming Path) when Path cannot be examined or is not a regular file; *Id is then left
// alone. Error may be null. Thread-safe.
bool GetFileIdentity(const std::string& Path, FileIdentity* Id, std::string* Error);

// The same for an open descriptor; false when Fd is not a regular file.
bool GetFileIdentity(int Fd, FileIdentity* Id);
