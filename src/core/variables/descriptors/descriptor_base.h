// TBaseDescriptor: the base of every descriptor. A concrete descriptor supplies its type name,
// its member names, its member lookup and its value; the base answers the rest from those.
#pragma once

#include "core/base/weak_reference.h"
#include "core/variables/expressions/variable_sense_interfaces.h"

namespace taskelo {

class TBaseDescriptor : public TWeakReferencedObject, public virtual IDescriptor {
 public:
  String GetDescription() override { return String(); }
  String GetReturnTypeName() override { return GetObjectTypeName(); }
  // Whether GetMemberNames lists the name, ignoring case.
  bool HasMember(const String& name) override;
  // The value's text; for an Empty value "Empty <class name> descriptor".
  String ToString() override;

  // The class's own name ("TTextDescriptor" ...), shown in the empty-value text.
  virtual const char16_t* ClassName() const noexcept = 0;

 protected:
  // This descriptor as an owned pointer, for the function members it hands out (they keep
  // their parent alive). Raises EInvalidOperation when the descriptor is not owned by a
  // shared pointer.
  IDescriptorPtr Self();
};

}  // namespace taskelo
