// The parsed Content-Disposition header of a response.
#pragma once

#include "core/base/weak_reference.h"
#include "http/http_client.h"

namespace taskelo {

// "attachment; filename=\"a b.pdf\"" gives the type "attachment" and the file name "a b.pdf".
// The file name is the value of the first item named "filename" (any letter case), with one
// pair of enclosing double quotes removed.
class TContentDisposition : public TInterfacedObject, public virtual IContentDisposition {
 public:
  explicit TContentDisposition(const String& headerValue);
  String GetDispositionType() const override { return FDisposition; }
  String GetFileName() const override { return FFileName; }

 private:
  String FDisposition;
  String FFileName;
};

}  // namespace taskelo
