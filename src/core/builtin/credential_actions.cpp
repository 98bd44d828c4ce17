/*
 * Three actions that pass credentials between a run's expressions and variables and
 * TCredentialManager. Each Validate looks only at whether the raw property text is present; each
 * Execute expands that text first and then calls the manager inside a try block, so a raised
 * std::exception becomes an error line and a false result. The action's enums are translated to
 * the manager's numbering on the way. Registration is deferred: the procedure at the end queues a
 * callback, and calling it again queues nothing more.
 */
#include "core/builtin/credential_actions.h"

#include "core/actions/action_service.h"
#include "core/foundation/metadata/class_info.h"
#include "core/project/validation_error_list.h"
#include "core/serialization/serialization_registry.h"
#include "platform/credentials/credential_manager.h"

namespace taskelo {

namespace {

// The manager's values start one higher than the action's, so Generic (0) becomes 1 and
// DomainPassword (1) becomes 2. The cast goes by position, so reordering either enum would
// silently pick another type.
TCredentialType ToManager(TWinCredentialType t) { return static_cast<TCredentialType>(static_cast<int>(t) + 1); }

// Checks the text before expansion: an expression that will expand to nothing passes here and is
// refused by TryExpandExpression in Execute, where the last argument asks for failure on a blank
// result.
bool Require(const IZBActionValidationErrorPtr& error, const String& value, const String& name) {
  if (!value.empty()) return true;
  error->AddError(name, name + u" is required", nullptr);
  return false;
}

}  // namespace

bool TWindowsCredentialWriteAction::Validate(const IZBActionValidationErrorPtr& error) {
  bool ok = Require(error, Application, u"Application");
  // Require stands to the left of && so that it runs even when ok is already false; one validation
  // then lists all the missing properties instead of just the first.
  ok = Require(error, UserName, u"UserName") && ok;
  return Require(error, Secret, u"Secret") && ok;
}

bool TWindowsCredentialWriteAction::Execute() {
  String app, user, secret;
  if (!TryExpandExpression(u"ApplicationName", Application, app, true)) return false;
  if (!TryExpandExpression(u"UserNameVariable", UserName, user, true)) return false;
  if (!TryExpandExpression(u"SecretVariable", Secret, secret, true)) return false;
  try {
    // Persistence is shifted by one in the same way as the type, so the default LocalMachine (1)
    // is passed as 2.
    TCredentialManager::WriteCredential(
        app, user, secret, String(),
        static_cast<TCredentialPersistence>(static_cast<int>(Persistence) + 1), ToManager(CredentialType));
  } catch (const std::exception& e) {
    SendMessage(ExceptionMessage(e), Error);
    return false;
  }
  SendMessage(u"Wrote credentials for [" + app + u"] to credential manager", Success);
  return true;
}

bool TWindowsCredentialReadAction::Validate(const IZBActionValidationErrorPtr& error) {
  bool ok = Require(error, Application, u"Application");
  ok = Require(error, UserNameVariable, u"UserNameVariable") && ok;
  return Require(error, SecretVariable, u"SecretVariable") && ok;
}

bool TWindowsCredentialReadAction::Execute() {
  String app, userVar, secretVar;
  if (!TryExpandExpression(u"ApplicationName", Application, app, true)) return false;
  if (!TryExpandExpression(u"UserNameVariable", UserNameVariable, userVar, true)) return false;
  if (!TryExpandExpression(u"SecretVariable", SecretVariable, secretVar, true)) return false;
  // Both target variables are checked before the credential is read, so a misspelt second name
  // fails the action without the first variable having been changed.
  for (const String* name : {&userVar, &secretVar}) {
    if (!IsVariableDefined(*name)) {
      SendMessage(u"Variable not defined : " + *name, Error);
      return false;
    }
  }
  try {
    ICredentialPtr credential = TCredentialManager::ReadCredential(app, ToManager(CredentialType));
    if (!credential) {
      // A failure without a line would leave the log silent about why the action failed.
      SendMessage(u"Credential not found : " + app, Error);
      return false;
    }
    SetVariable(userVar, Variant(credential->GetUserName()));
    SetVariable(secretVar, Variant(credential->GetSecret()));
  } catch (const std::exception& e) {
    SendMessage(ExceptionMessage(e), Error);
    return false;
  }
  SendMessage(u"Credential retrevied : " + app, Success);
  return true;
}

bool TWindowsCredentialDeleteAction::Validate(const IZBActionValidationErrorPtr& error) {
  return Require(error, Application, u"Application");
}

bool TWindowsCredentialDeleteAction::Execute() {
  String app;
  if (!TryExpandExpression(u"ApplicationName", Application, app, true)) return false;
  try {
    TCredentialManager::DeleteCredential(app, ToManager(CredentialType));
  } catch (const std::exception& e) {
    SendMessage(ExceptionMessage(e), Error);
    return false;
  }
  SendMessage(u"Deleted credentials for [" + app + u"] from credential manager", Success);
  return true;
}

TASKELO_DEFINE_META(TWindowsCredentialWriteAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.windows.cred.write");
  meta.ClassAttr<ActionNameAttribute>(u"Windows Cred Manager Write", u"credentials read windows");
  meta.Property(u"Application", &TWindowsCredentialWriteAction::Application);
  meta.Property(u"UserName", &TWindowsCredentialWriteAction::UserName);
  meta.Property(u"Secret", &TWindowsCredentialWriteAction::Secret);
  // The default is the enum's number, here 0 for Generic. It has to agree with the field's
  // initialiser in the header: a value equal to the default may be left out of the project file,
  // and loading must then arrive at the same choice.
  meta.Property(u"CredentialType", &TWindowsCredentialWriteAction::CredentialType)
      .Default(Variant(std::int32_t{0}));
  meta.Property(u"Persistence", &TWindowsCredentialWriteAction::Persistence).Default(Variant(std::int32_t{1}));
}

TASKELO_DEFINE_META(TWindowsCredentialReadAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.windows.cred.read");
  meta.ClassAttr<ActionNameAttribute>(u"Windows Cred Manager Read", u"redentials read windows");
  meta.Property(u"Application", &TWindowsCredentialReadAction::Application);
  meta.Property(u"UserNameVariable", &TWindowsCredentialReadAction::UserNameVariable).TypeName(u"TVariableName");
  meta.Property(u"SecretVariable", &TWindowsCredentialReadAction::SecretVariable).TypeName(u"TVariableName");
  meta.Property(u"CredentialType", &TWindowsCredentialReadAction::CredentialType)
      .Default(Variant(std::int32_t{0}));
}

TASKELO_DEFINE_META(TWindowsCredentialDeleteAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.windows.cred.delete");
  meta.ClassAttr<ActionNameAttribute>(u"Windows Cred Manager Delete", u"credentials delete windows");
  meta.Property(u"Application", &TWindowsCredentialDeleteAction::Application);
  meta.Property(u"CredentialType", &TWindowsCredentialDeleteAction::CredentialType)
      .Default(Variant(std::int32_t{0}));
}

void RegisterCredentialActions() {
  // The initialiser of a function-local static runs once, even with several threads calling, so
  // the callback is added a single time however often this is called.
  static const bool added = [] {
    AddCoreActionRegistration(u"CredentialActions", [] {
      TSerializationRegistry::RegisterClass<TWindowsCredentialWriteAction>();
      TSerializationRegistry::RegisterClass<TWindowsCredentialReadAction>();
      TSerializationRegistry::RegisterClass<TWindowsCredentialDeleteAction>();
      auto service = ActionService();
      service->RegisterAction(u"Windows", &TWindowsCredentialWriteAction::MetaClass(), u"HWINCREDWRITE");
      service->RegisterAction(u"Windows", &TWindowsCredentialReadAction::MetaClass(), u"HWINCREDREAD");
      service->RegisterAction(u"Windows", &TWindowsCredentialDeleteAction::MetaClass(), u"HWINCREDDELETE");
    });
    return true;
  }();
  (void)added;
}

}  // namespace taskelo
