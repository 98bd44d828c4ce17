// Late binding: our own stand-in for COM's IDispatch. An object shown to scripts (or handed to
// the runtime by a script, such as a script's date object) maps a member name to an id and is
// then invoked by id as a method, a property read or a property write, with variant arguments.
//
// The scripting layer builds its dispatch wrappers on this interface; other code only calls it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/interface.h"
#include "core/base/variant.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

// How a member is invoked. A script's `obj.X` may be either a method call or a property read,
// so both bits may be set together.
enum TDispatchFlags : std::uint16_t {
  DISPATCH_METHOD = 1,
  DISPATCH_PROPERTYGET = 2,
  DISPATCH_PROPERTYPUT = 4,
  DISPATCH_PROPERTYPUTREF = 8,
};

// The id of an unknown member.
constexpr int DISPID_UNKNOWN = -1;
// The id of an object's default member: obj(3) in a script reads it.
constexpr int DISPID_VALUE = 0;

// Status codes of late-bound calls, with the platform's values (script hosts and logs show them).
using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007u);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802Bu);
inline bool Succeeded(HRESULT hr) noexcept { return hr >= 0; }

// What a failing member reports besides DISP_E_EXCEPTION: an error code, the source (the class
// name of the exception that was raised) and a description (its message).
struct TExcepInfo {
  std::int32_t Code = 0;
  String Source;
  String Description;
  std::int32_t HelpContext = 0;
};

// The exception IDispatch::Invoke raises for a failed call: the status code, and for
// DISP_E_EXCEPTION the exception information. Its message is the description when there is one.
class EOleException : public Exception {
 public:
  EOleException(HRESULT code, TExcepInfo info);
  const char16_t* ClassName() const noexcept override { return u"EOleException"; }
  HRESULT ErrorCode() const noexcept { return FCode; }
  const TExcepInfo& ExcepInfo() const noexcept { return FInfo; }

 private:
  HRESULT FCode;
  TExcepInfo FInfo;
};
// The text the platform gives a status code ("Unknown name.", "Type mismatch." ...).
String DispatchStatusText(HRESULT code);

class IDispatch : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IDispatch)
  TASKELO_INTERFACE_GUID("{00020400-0000-0000-C000-000000000046}")
  // The member's id (member names match ignoring case), or DISPID_UNKNOWN.
  virtual int GetIDsOfNames(const String& name) = 0;
  // Invokes member dispID. args are in the script's order (first argument first); a method may
  // write by-reference arguments back into them. A property write passes the new value as the
  // last argument. Failures are raised as exceptions (an unknown id included).
  virtual void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) = 0;
};
using IDispatchPtr = std::shared_ptr<IDispatch>;

// The arguments of a status-answering call: in the script's order (first argument first; a
// property write passes the new value last). Named arguments are not supported by our callers;
// a count above zero is answered as the platform's objects answer it.
struct TDispParams {
  std::vector<Variant> Args;
  int NamedArgCount = 0;
};

// The platform's form of late binding, answering status codes instead of raising. The scripting
// layer's objects implement it (their tests and script hosts check the exact codes) and get
// IDispatch from TDispatchStatusBridge.
class IDispatchStatus : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IDispatchStatus)
  // One id per name; names after the first are named-argument names.
  virtual HRESULT DispGetIDsOfNames(const std::vector<String>& names, std::vector<int>& dispIDs) = 0;
  // excepInfo (may be null) is filled when the answer is DISP_E_EXCEPTION. By-reference
  // arguments are written back into params.Args.
  virtual HRESULT DispInvoke(int dispID, std::uint16_t flags, TDispParams& params, Variant& result,
                             TExcepInfo* excepInfo) = 0;
};

// What a member is, for script engines that hand out a member read without a call (obj.X, or
// f = obj.X) before they know what the script does with it. A Property is read without
// arguments and gives its value (Count, ToString); a Method takes arguments or does something
// (Item, Add, Refresh), and is handed out as a callable. Either is called with arguments where the script calls
// it (obj.X(...)). Objects that do not know answer Unknown: a read then gives the value.
enum class TDispMemberKind : std::uint8_t { Unknown, Property, Method };
class IDispatchMemberInfo : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IDispatchMemberInfo)
  virtual TDispMemberKind GetMemberKind(int dispID) = 0;
};

// IDispatch over IDispatchStatus: an unknown name gives DISPID_UNKNOWN; a failed call raises
// EOleException with its status code and exception information.
class TDispatchStatusBridge : public virtual IDispatch, public virtual IDispatchStatus {
 public:
  int GetIDsOfNames(const String& name) final;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) final;
};

// Fills excepInfo from the exception being handled (call inside a catch block): code 9999, the
// exception's class name as source, its message as description. Answers DISP_E_EXCEPTION.
HRESULT DispatchExceptionToStatus(TExcepInfo* excepInfo) noexcept;
// The error code a failing native member reports to scripts.
constexpr std::int32_t kDispatchExceptionCode = 9999;

// Calls a member by name: the object must implement IDispatch and know the name. Raises
// EVariantError "Method '<name>' not supported by automation object" otherwise, or what the
// member raises.
Variant DispatchInvoke(const IInterfacePtr& obj, const String& name, TDispatchFlags flags,
                       std::vector<Variant> args = {});

TASKELO_API_END
}  // namespace taskelo
