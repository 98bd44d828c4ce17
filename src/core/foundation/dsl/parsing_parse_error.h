// TParseError<E> (one recorded error: description, source span, type) and TParseErrors<E> (the
// errors of one parse, in the order they were recorded).
#pragma once

#include <memory>
#include <vector>

#include "core/foundation/dsl/lexing_text_position.h"
#include "core/foundation/dsl/parsing_interfaces.h"
#include "core/base/weak_reference.h"

namespace taskelo {

// All fields are const and filled at construction, so a recorded error can be shared by the list
// and its readers without changing under them.
template <typename E>
class TParseError : public TInterfacedObject, public virtual IParseError<E> {
 public:
  // Keeps a clone of the range (not marked normalised).
  TParseError(String ADescription, const TTextPositionRange& APositionRange, E AType)
      : FErrorDescription(std::move(ADescription)), FTextPositionRange(APositionRange.Clone()), FErrorType(AType) {}
  TParseError(String ADescription, const TTextPosition& AStartPosition, const TTextPosition& AEndPosition, E AType)
      : FErrorDescription(std::move(ADescription)),
        FTextPositionRange(AStartPosition, AEndPosition),
        FErrorType(AType) {}

  String GetErrorDescription() const override { return FErrorDescription; }
  TTextPositionRange GetTextPositionRange() const override { return FTextPositionRange; }
  E GetErrorType() const override { return FErrorType; }

 private:
  const String FErrorDescription;
  const TTextPositionRange FTextPositionRange;
  const E FErrorType;
};

// Errors can only be appended, so the item at count - 1 is the latest one. TBaseParser compares
// its end offset with the start of a new error to decide whether to record that one.
template <typename E>
class TParseErrors : public TInterfacedObject, public virtual IParseErrors<E> {
 public:
  int GetCount() const override { return static_cast<int>(FErrors.size()); }
  IParseErrorPtr<E> GetItem(int index) const override {
    // With two errors, indexes 0 and 1 answer an item, while -1 and 2 answer null.
    if (index < 0 || index >= GetCount()) return nullptr;
    return FErrors[static_cast<std::size_t>(index)];
  }
  void Add(const IParseErrorPtr<E>& error) override {
    // A null is dropped silently, so an index in range never answers null; CanRecordAt
    // dereferences the last item without a test.
    if (error) FErrors.push_back(error);
  }

 private:
  std::vector<IParseErrorPtr<E>> FErrors;
};

}  // namespace taskelo
