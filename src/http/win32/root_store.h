// The current user's root certificate store, where a private test authority goes so that
// WinHTTP trusts the servers it signed: the tests' transport adds theirs here, and so does
// glenvarrow-trust-ca.exe, the SDK's tool for a trial over HTTPS. (certutil -addstore answers
// success under Wine and adds nothing; these calls work there too.)
#pragma once

#include <string>

#include "base/error.h"

namespace glv::http::win32 {

// Adds every certificate of `ca_file` (PEM, one or more "BEGIN CERTIFICATE" blocks, or a
// single DER certificate) to the current user's root store; one already there stays as it is.
// Returns how many the file holds. Fails with "no certificate in <file>" for a file that
// holds none, or with the system's reason. Windows asks the user to confirm each addition.
Result<int> AddToUserRoot(const std::string& ca_file);

// Removes the certificates of `ca_file` from that store again. Returns how many were there.
Result<int> RemoveFromUserRoot(const std::string& ca_file);

}  // namespace glv::http::win32
