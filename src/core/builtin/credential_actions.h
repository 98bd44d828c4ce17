// Write, read and delete credentials of the user the run executes as, over our own per-user
// credential store (platform/credentials/credential_manager.h).
#pragma once

#include "core/actions/action.h"
#include "core/base/type_info.h"

namespace taskelo {

// The order matters: ToManager converts by adding one to the position, and the metadata gives its
// default as a number. A new name belongs at the end, with a matching value in the manager's enum.
TASKELO_SCOPED_ENUM(TWinCredentialType, std::uint8_t, Generic, DomainPassword);
// Converted by position as well: Session, LocalMachine and Enterprise reach the manager as 1, 2
// and 3.
TASKELO_SCOPED_ENUM(TWinCredentialPersistence, std::uint8_t, Session, LocalMachine, Enterprise);

class TWindowsCredentialWriteAction : public TZBAction {
  TASKELO_META_CLASS(TWindowsCredentialWriteAction, TZBAction)
  int GetHelpTopicID() const override { return 50100; }
  bool Validate(const IZBActionValidationErrorPtr& error) override;
  String Application, UserName, Secret;
  TWinCredentialType CredentialType = TWinCredentialType::Generic;
  TWinCredentialPersistence Persistence = TWinCredentialPersistence::LocalMachine;

 protected:
  bool Execute() override;
};

class TWindowsCredentialReadAction : public TZBAction {
  TASKELO_META_CLASS(TWindowsCredentialReadAction, TZBAction)
  int GetHelpTopicID() const override { return 50101; }
  bool Validate(const IZBActionValidationErrorPtr& error) override;
  String Application;
  // These hold the names of variables that receive the result, not the user name and secret
  // themselves. The names may be expressions, and the variables they expand to must exist before
  // the action runs.
  TVariableName UserNameVariable, SecretVariable;
  TWinCredentialType CredentialType = TWinCredentialType::Generic;

 protected:
  bool Execute() override;
};

class TWindowsCredentialDeleteAction : public TZBAction {
  TASKELO_META_CLASS(TWindowsCredentialDeleteAction, TZBAction)
  int GetHelpTopicID() const override { return 50102; }
  bool Validate(const IZBActionValidationErrorPtr& error) override;
  String Application;
  TWinCredentialType CredentialType = TWinCredentialType::Generic;

 protected:
  bool Execute() override;
};

void RegisterCredentialActions();

}  // namespace taskelo
