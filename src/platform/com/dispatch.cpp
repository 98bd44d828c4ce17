/*
 * Carries late-bound calls between two styles of reporting failure, exceptions and status codes.
 * DispatchInvoke finds a member's id by name and invokes it; on an object built on
 * TDispatchStatusBridge both steps go to the status-answering methods, and a failing status is
 * raised as EOleException. The opposite way, DispatchExceptionToStatus packs the exception being
 * handled into a TExcepInfo.
 */
#include "platform/com/dispatch.h"

#include "core/base/exceptions.h"

namespace taskelo {

String DispatchStatusText(HRESULT code) {
  switch (code) {
    case S_OK: return u"The operation completed successfully.";
    case E_NOTIMPL: return u"Not implemented.";
    case E_NOINTERFACE: return u"Interface not supported.";
    case E_FAIL: return u"Unspecified error.";
    case E_INVALIDARG: return u"The parameter is incorrect.";
    case DISP_E_MEMBERNOTFOUND: return u"Member not found.";
    case DISP_E_PARAMNOTFOUND: return u"Parameter not found.";
    case DISP_E_TYPEMISMATCH: return u"Type mismatch.";
    case DISP_E_UNKNOWNNAME: return u"Unknown name.";
    case DISP_E_NONAMEDARGS: return u"No named arguments.";
    case DISP_E_EXCEPTION: return u"Exception occurred.";
    case DISP_E_BADPARAMCOUNT: return u"Invalid number of parameters.";
    case TYPE_E_ELEMENTNOTFOUND: return u"Element not found.";
    // The cast keeps the bit pattern of a negative code, so DISP_E_UNKNOWNINTERFACE, which has no
    // case above, reads "Error 80020001.".
    default: return u"Error " + IntToHex(static_cast<std::uint32_t>(code), 8) + u".";
  }
}

// The base class is initialised first, so the description is read before info is moved into FInfo.
EOleException::EOleException(HRESULT code, TExcepInfo info)
    : Exception(code == DISP_E_EXCEPTION && !info.Description.empty() ? info.Description : DispatchStatusText(code)),
      FCode(code),
      FInfo(std::move(info)) {}

int TDispatchStatusBridge::GetIDsOfNames(const String& name) {
  std::vector<int> ids;
  const HRESULT hr = DispGetIDsOfNames({name}, ids);
  return Succeeded(hr) && !ids.empty() ? ids[0] : DISPID_UNKNOWN;
}

void TDispatchStatusBridge::Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) {
  TDispParams params{std::move(args), 0};
  TExcepInfo info;
  const HRESULT hr = DispInvoke(dispID, flags, params, result, &info);
  // The arguments are handed back before the status is checked, so values written into them reach
  // the caller even when the call fails.
  args = std::move(params.Args);
  if (!Succeeded(hr)) throw EOleException(hr, std::move(info));
}

HRESULT DispatchExceptionToStatus(TExcepInfo* excepInfo) noexcept {
  if (!excepInfo) return DISP_E_EXCEPTION;
  // The outer try keeps a failure while filling the texts, such as lack of memory, from leaving
  // this noexcept function, which would end the program.
  try {
    excepInfo->Code = kDispatchExceptionCode;
    excepInfo->HelpContext = 0;
    try {
      // Raises the current exception again so that the handlers below can sort it by type. With no
      // exception being handled, this ends the program.
      throw;
    } catch (const Exception& e) {
      excepInfo->Source = e.ClassName();
      excepInfo->Description = e.Message();
    } catch (const std::exception& e) {
      excepInfo->Source = u"Exception";
      excepInfo->Description = FromUTF8(e.what());
    } catch (...) {
      excepInfo->Source = u"Exception";
      excepInfo->Description = u"Unknown exception";
    }
  } catch (...) {
  }
  return DISP_E_EXCEPTION;
}

// The arguments are taken by value, so what a member writes back into them stays in this copy and
// only the result reaches the caller.
Variant DispatchInvoke(const IInterfacePtr& obj, const String& name, TDispatchFlags flags, std::vector<Variant> args) {
  auto disp = Supports<IDispatch>(obj);
  const int id = disp ? disp->GetIDsOfNames(name) : DISPID_UNKNOWN;
  if (id == DISPID_UNKNOWN) throw EVariantError(u"Method '" + name + u"' not supported by automation object");
  Variant result;
  disp->Invoke(id, flags, args, result);
  return result;
}

}  // namespace taskelo
