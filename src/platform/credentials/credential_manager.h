// Credentials of the current user, kept in our own store in place of the platform's credential
// manager: one file per user (credentials.dat in the user's taskelo settings folder, override
// with TASKELO_CREDENTIAL_DIR), mode 0600, one entry per (application name, type). Secrets are
// enciphered with AES under a random key kept beside the store in credentials.key, also 0600.
// The store protects only as well as those file permissions: anyone who can read both files
// (the user, root, a backup) can read the secrets.
//
// Writes go to a temporary file renamed over the store, under a file lock, so a reader never
// sees half a store and two processes never lose each other's entries.
#pragma once

#include <memory>

#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {

enum TCredentialType : std::uint32_t { ctGeneric = 1, ctDomainPassword = 2 };
enum TCredentialPersistence : std::uint32_t { cpSession = 1, cpLocalMachine = 2, cpEnterprise = 3 };

class ICredential : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICredential)
  virtual String GetApplicationName() const = 0;
  virtual String GetUserName() const = 0;
  virtual String GetSecret() const = 0;
  virtual String GetComment() const = 0;
  virtual TCredentialType GetCredentialType() const = 0;
  // The secret is masked: this text may reach a log.
  virtual String ToString() const = 0;
};
using ICredentialPtr = std::shared_ptr<ICredential>;

class TCredentialManager {
 public:
  TCredentialManager() = delete;
  // Raises EArgumentNilException "applicationName is required" / "userName is required" /
  // "secret is required", EArgumentOutOfRangeException "The secret message has exceeded 2560
  // bytes." (over 1280 UTF-16 units) or "The comment message has exceeded 256 characters.", and
  // EOSError when the store cannot be written. Replaces an entry of the same name and type.
  static void WriteCredential(const String& applicationName, const String& userName, const String& secret,
                              const String& comment, TCredentialPersistence persistence,
                              TCredentialType type = ctGeneric);
  // Null when there is no such entry (or no store); never raises for a missing entry.
  static ICredentialPtr ReadCredential(const String& applicationName, TCredentialType type = ctGeneric);
  // Raises EArgumentNilException "applicationName is required", and EOSError "Element not
  // found." when there is no such entry.
  static void DeleteCredential(const String& applicationName, TCredentialType type = ctGeneric);
  // The store's folder: $TASKELO_CREDENTIAL_DIR, else taskelo/ in the user's settings folder.
  static String StoreFolder();
};

}  // namespace taskelo
