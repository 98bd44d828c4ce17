// The interfaces of the expression language: the descriptors that everything an expression can
// name or compute is presented as, the node types of its syntax tree, and the name resolver the
// parser asks at every name.
//
// A descriptor answers its type name, its member names, a member by name and its value. Members
// are descriptors again, so a chain such as a member of a member of a variable is evaluated by
// asking each descriptor in turn. Callable members are function descriptors: the engine hands
// them the argument texts of the call (SetParameters) and then reads their value.
//
// Descriptors are made per expansion and are not shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/date_time.h"
#include "core/base/exceptions.h"
#include "core/base/interface.h"
#include "core/base/strings.h"
#include "core/base/type_info.h"
#include "core/base/variant.h"

namespace taskelo {

class IVariable;
class IVariableNameSpace;
class IVariableAntiRecursion;
class IZBProject;
class IZBFileSet;

// The one exception an expansion raises, and only when its caller asks for exceptions: the text
// does not parse or a reference in it cannot be evaluated. Its message is the error text.
TASKELO_DECLARE_EXCEPTION(EInvalidExpressionException, Exception);

// Node types of the expression syntax tree; ordinals are fixed.
TASKELO_SCOPED_ENUM(TVariableSenseASTNodeType, std::uint8_t, Source, ObjectExpression, ObjectName, ObjectProperty,
                    CollectionExpression, CollectionIndex, VariableNamespace, VariableExpression, VariableName,
                    FunctionExpression, Parameter, Literal, SingleQuotedText, DoubleQuotedText, Escaped, Unknown);

// The errors the expression parser records; ordinals are fixed. Some values are never reported
// by the grammar but keep their places.
TASKELO_SCOPED_ENUM(TVariableSenseParserErrorType, std::uint8_t, ExpectedPercent, ExpectedCommaOrOpenParen,
                    ExpectedCommaOrCloseParen, ExpectedPeriodOrClosingToken, ExpectedOpenParenthesis,
                    ExpectedCloseParenthesis, ExpectedClosingToken, ExpectedPeriodOrPercentOrOpenBracket, ExpectedText,
                    ExpectedPeriod, EmptyVariableReference, Unclosed, WhitespaceNotAllowed, InvalidChar,
                    UnexpectedLineEnding, UnexpectedEscape, UnknownNameSpaceOrObject, UnknownVariableOrObject,
                    UnknownVariable, UnknownObject, UnknownProperty);

// What a name of an expression denotes, for editors.
TASKELO_SCOPED_ENUM(TVariableSenseObjectType, std::uint8_t, ActionListParam, PropertySet, FileSet, Collection,
                    VariableReference, Invalid);

TASKELO_SCOPED_ENUM(TVariableReferenceScope, std::uint8_t, Local, Project, User, Application, Environment);

// The value of a descriptor: Empty, a text, a 32- or 64-bit integer, a double, a Boolean or a
// date-time (varDate). Empty is a state of its own, distinct from the empty text.
using TDescriptorValue = Variant;

class IDescriptor;
using IDescriptorPtr = std::shared_ptr<IDescriptor>;

class IDescriptor : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IDescriptor)
  TASKELO_INTERFACE_GUID("{8A54146A-8864-4B60-96BE-F7493AD55005}")
  virtual String GetDescription() = 0;
  // "float", "string", "fileset" ...
  virtual String GetObjectTypeName() = 0;
  // The type of the value; by default the object type name.
  virtual String GetReturnTypeName() = 0;
  // The members editors list. TryGetMember may accept names this does not list.
  virtual std::vector<String> GetMemberNames() = 0;
  virtual bool HasMember(const String& value) = 0;
  virtual TDescriptorValue GetValue() = 0;
  // The value as text.
  virtual String ToString() = 0;
  // The member of that name (ignoring case); false and an empty pointer when there is none.
  virtual bool TryGetMember(const String& name, IDescriptorPtr& descriptor) = 0;
};

// A descriptor whose members are registered by name (case-insensitive).
class IDynamicDescriptor : public virtual IDescriptor {
 public:
  TASKELO_INTERFACE(IDynamicDescriptor)
  TASKELO_INTERFACE_GUID("{877FF5D1-0C2E-450C-993B-47470A0819AE}")
  // Adds the member, or replaces the member of that name.
  virtual void RegisterMember(const String& name, const IDescriptorPtr& descriptor) = 0;
};
using IDynamicDescriptorPtr = std::shared_ptr<IDynamicDescriptor>;

// A named descriptor that the root merges into its tree of members (IRootDescriptor::AddInHierarchy).
class IHierarchicalDescriptor : public virtual IDescriptor {
 public:
  TASKELO_INTERFACE(IHierarchicalDescriptor)
  TASKELO_INTERFACE_GUID("{77D720E2-DEB4-459A-9302-9CB440642384}")
  virtual String GetName() = 0;
  virtual void SetName(const String& value) = 0;
};
using IHierarchicalDescriptorPtr = std::shared_ptr<IHierarchicalDescriptor>;

// The start of every evaluation: its members are the project and the project's objects.
class IRootDescriptor : public virtual IDynamicDescriptor {
 public:
  TASKELO_INTERFACE(IRootDescriptor)
  TASKELO_INTERFACE_GUID("{B98FC665-42BF-48CC-A413-1B5EB08A0D36}")
  virtual void AddInHierarchy(const IHierarchicalDescriptorPtr& hierarchicalDesc) = 0;
};
using IRootDescriptorPtr = std::shared_ptr<IRootDescriptor>;

// A callable member: it receives the argument texts of the call and computes its value at each
// GetValue.
class IFunctionDescriptor : public virtual IDescriptor {
 public:
  TASKELO_INTERFACE(IFunctionDescriptor)
  TASKELO_INTERFACE_GUID("{9A1810E2-D4E3-4D4D-917F-07926BC72542}")
  // Replaces the parameters given before. By value: the engine hands over the list it built.
  virtual void SetParameters(std::vector<String> params) = 0;
};
using IFunctionDescriptorPtr = std::shared_ptr<IFunctionDescriptor>;

class IProjectDescriptor : public virtual IDescriptor {
 public:
  TASKELO_INTERFACE(IProjectDescriptor)
  TASKELO_INTERFACE_GUID("{A0961EF4-05C9-43CC-8519-3DA8D6CFBC12}")
  virtual std::shared_ptr<IZBProject> GetProject() = 0;
};

class IVariableDescriptor : public virtual IDescriptor {
 public:
  TASKELO_INTERFACE(IVariableDescriptor)
  TASKELO_INTERFACE_GUID("{79B784E9-4278-4A47-8E2D-F1379ACA90F3}")
  virtual std::shared_ptr<IVariable> Variable() = 0;
  // Set when the engine is to read the variable's default value rather than its value.
  virtual bool GetUseDefault() = 0;
  virtual void SetUseDefault(bool value) = 0;
};
using IVariableDescriptorPtr = std::shared_ptr<IVariableDescriptor>;

class IVariableNameSpaceDescriptor : public virtual IDescriptor {
 public:
  TASKELO_INTERFACE(IVariableNameSpaceDescriptor)
  TASKELO_INTERFACE_GUID("{B2297C94-D613-400B-AED5-78E6EAE0A77F}")
  virtual std::shared_ptr<IVariableNameSpace> VariableNamespace() = 0;
};

class INumericDescriptor : public virtual IDescriptor {
 public:
  TASKELO_INTERFACE(INumericDescriptor)
  TASKELO_INTERFACE_GUID("{B7468D91-641B-44D5-AE70-BE2B20CBB723}")
  virtual double NumericValue() = 0;
};

class IIntegerDescriptor : public virtual IDescriptor {
 public:
  TASKELO_INTERFACE(IIntegerDescriptor)
  TASKELO_INTERFACE_GUID("{E7952045-E327-4285-A286-66796BC9B897}")
  virtual std::int64_t IntegerValue() = 0;
};

class ITextDescriptor : public virtual IDescriptor {
 public:
  TASKELO_INTERFACE(ITextDescriptor)
  TASKELO_INTERFACE_GUID("{6AEF3D8B-778F-46F7-8065-E25ED06AA360}")
  virtual String TextValue() = 0;
  virtual void SetTextValue(const String& value) = 0;
};
using ITextDescriptorPtr = std::shared_ptr<ITextDescriptor>;

class IBooleanDescriptor : public virtual IDescriptor {
 public:
  TASKELO_INTERFACE(IBooleanDescriptor)
  TASKELO_INTERFACE_GUID("{626B771E-01B6-4C61-B3F5-28999F7E291D}")
  virtual bool BoolValue() = 0;
};

class IDateTimeDescriptor : public virtual IDescriptor {
 public:
  TASKELO_INTERFACE(IDateTimeDescriptor)
  TASKELO_INTERFACE_GUID("{7DD3EB27-80F1-4CFC-9EF1-B0D88E2C36C9}")
  virtual TDateTime DateTimeValue() = 0;
};

// The project-object descriptors' marker interfaces. They do not derive from IDescriptor: the
// descriptors that offer them are reached as IDescriptor and asked for these.
class IFileSetDescriptor : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IFileSetDescriptor)
  TASKELO_INTERFACE_GUID("{C661DB3C-FD54-41E2-B1D8-56E3BC5586A8}")
  virtual std::shared_ptr<IZBFileSet> GetFileSet() = 0;
};

class IPropertySetDescriptor : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IPropertySetDescriptor)
  TASKELO_INTERFACE_GUID("{7D7FDFB0-A5CA-41A7-9EB0-27537402AD91}")
};

class ITriggerFilesDescriptor : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ITriggerFilesDescriptor)
  TASKELO_INTERFACE_GUID("{2AF4764F-679B-430D-9CB0-9928F5D7DE29}")
};

class ITriggerFileInfoDescriptor : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ITriggerFileInfoDescriptor)
  TASKELO_INTERFACE_GUID("{27DC2373-1492-446D-B4E2-F0B6068B4E31}")
};

// What the parser asks at every name of a reference: what the name denotes (a variable, a
// namespace, an object of the root, a member of the thing found before) and its descriptor.
// The resolver remembers the last thing found, so that the next name of a dotted chain is looked
// up as its member; PushState and PopState bracket nested references.
class IObjectTypeResolver : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IObjectTypeResolver)
  TASKELO_INTERFACE_GUID("{62E25C3C-FDE3-40B1-915E-77D6E8C9BA86}")
  // nodeTypeHint comes in as the parser's guess and goes out as what the name turned out to be.
  // arg1 is unused (callers pass an empty text).
  virtual bool Resolve(const String& value, const String& arg1,
                       const std::shared_ptr<IVariableAntiRecursion>& antiRecursion,
                       TVariableSenseASTNodeType& nodeTypeHint, IDescriptorPtr& desc) = 0;
  virtual void Reset() = 0;
  virtual void SetVariableNameSpace(const std::shared_ptr<IVariableNameSpace>& value) = 0;
  virtual void PushState() = 0;
  virtual void PopState() = 0;
};
using IObjectTypeResolverPtr = std::shared_ptr<IObjectTypeResolver>;

// Which reference forms the expression parser leaves as plain text.
class IVariableSenseParserOptions : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IVariableSenseParserOptions)
  TASKELO_INTERFACE_GUID("{79EC9C3D-AB70-4DC0-89AE-11B5FE292EC1}")
  virtual bool GetIgnoreDollarExpressions() const = 0;
  virtual void SetIgnoreDollarExpressions(bool value) = 0;
  virtual bool GetIgnorePercentExpressions() const = 0;
  virtual void SetIgnorePercentExpressions(bool value) = 0;
};
using IVariableSenseParserOptionsPtr = std::shared_ptr<IVariableSenseParserOptions>;

}  // namespace taskelo
