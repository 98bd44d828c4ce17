// TExpressionExpander: the one entry through which the rest of the system expands a text that may
// hold references (%Name%, %Project.Name%, %Name.ToUpper()%, $(Name)): actions, the settings'
// string expander, the namespaces' expander callbacks, the application instance, the target
// dependency runner.
//
// Each call is self-contained: it builds a root descriptor for the project, a resolver over the
// namespace and an expression engine, expands the text and returns it as a string. The only
// object that lives across calls is an anti-recursion stack a caller passes down its own nested
// expansions. A text without "%" and "$" comes back unchanged without building anything.
//
// With raiseExceptions an expansion that fails raises EInvalidExpressionException with the
// error text; without it the call answers what the engine produced (the partial text, or the
// empty text when evaluation failed) and never raises, except for the "Need a variable
// namespace" assertion.
#pragma once

#include <functional>
#include <memory>

#include "core/variables/expressions/variable_sense_interfaces.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

class IExpressionExpanderOptions : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IExpressionExpanderOptions)
  TASKELO_INTERFACE_GUID("{38BDD785-EAD2-46C6-838F-DBE1CE080BDA}")
  virtual bool GetIgnoreDollarExpressions() = 0;
  virtual void SetIgnoreDollarExpressions(bool value) = 0;
  virtual bool GetIgnorePercentExpressions() = 0;
  virtual void SetIgnorePercentExpressions(bool value) = 0;
};
using IExpressionExpanderOptionsPtr = std::shared_ptr<IExpressionExpanderOptions>;

class TExpressionExpanderOptions : public TInterfacedObject, public virtual IExpressionExpanderOptions {
 public:
  bool GetIgnoreDollarExpressions() override { return FIgnoreDollarExpressions; }
  void SetIgnoreDollarExpressions(bool value) override { FIgnoreDollarExpressions = value; }
  bool GetIgnorePercentExpressions() override { return FIgnorePercentExpressions; }
  void SetIgnorePercentExpressions(bool value) override { FIgnorePercentExpressions = value; }

 private:
  bool FIgnoreDollarExpressions = false;
  bool FIgnorePercentExpressions = false;
};

// Builds the root descriptor of one expansion from the project (nil allowed): the project and
// its objects as members. The project layer installs it; until then a root has no members, so
// only variables and namespaces resolve.
using TRootDescriptorBuilder = std::function<IRootDescriptorPtr(const IInterfacePtr& project)>;

// Every operation is static. project may be nil; it is the project object (IZBProject) as an
// IInterface so that this layer needs nothing of the project layer.
class TExpressionExpander {
 public:
  TExpressionExpander() = delete;

  static String ExpandExpression(const IInterfacePtr& project, const IVariableNameSpacePtr& variableNamespace,
                                 const String& value, const IVariableAntiRecursionPtr& antiRecursion,
                                 bool raiseExceptions);
  static String ExpandExpression(const IInterfacePtr& project, const IVariableNameSpacePtr& variableNamespace,
                                 const String& value, bool raiseExceptions);
  // References read the variables' default values instead of their current values. The empty
  // text gives the empty text at once; the namespace is not checked.
  static String ExpandExpressionDefault(const IInterfacePtr& project, const IVariableNameSpacePtr& variableNamespace,
                                        const String& value, const IVariableAntiRecursionPtr& antiRecursion,
                                        bool raiseExceptions);
  static String ExpandExpressionDefault(const IInterfacePtr& project, const IVariableNameSpacePtr& variableNamespace,
                                        const String& value, bool raiseExceptions);
  // As ExpandExpression, with password values masked ("****", whether the engine or a descriptor
  // gives the value): for texts that are shown or logged.
  static String SafeExpandExpression(const IInterfacePtr& project, const IVariableNameSpacePtr& variableNamespace,
                                     const String& value, const IVariableAntiRecursionPtr& antiRecursion,
                                     bool raiseExceptions);
  // What ExpandExpression and SafeExpandExpression (without an anti-recursion stack) give a text
  // that holds no reference, or only plain %Name% references to plain text variables: such a
  // text needs no project. False, with out unspecified, where the engine must decide.
  static bool TryExpandPlain(const IVariableNameSpacePtr& variableNamespace, const String& value, String& out);
  static String SafeExpandExpression(const IInterfacePtr& project, const IVariableNameSpacePtr& variableNamespace,
                                     const String& value, bool raiseExceptions);
  // For the hosts: the reference forms that options switch off stay plain text.
  static String ExpandExpressionWithOptions(const IExpressionExpanderOptionsPtr& options,
                                            const IInterfacePtr& project,
                                            const IVariableNameSpacePtr& variableNamespace, const String& value,
                                            bool raiseExceptions);
  static IExpressionExpanderOptionsPtr CreateOptions();

  // The project layer's root descriptor builder (see TRootDescriptorBuilder); an empty function
  // restores the default (a root without members).
  static void SetRootDescriptorBuilder(TRootDescriptorBuilder builder);
};

// Installs the expander as the variable namespaces' expander: every variable's reset and every
// namespace expander callback then expand through it.
void RegisterExpressionExpander();

}  // namespace taskelo
