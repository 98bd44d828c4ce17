// TParseError<E> (one recorded error: description, source span, type) and TParseErrors<E> (the
// errors of one parse, in the order they were recorded).
#pragma once

#include <memory>
#include <vector>

#include "core/foundation/dsl/lexing_text_position.h"
#include "core/foundation/dsl/parsing_interfaces.h"
#include "core/base/weak_reference.h"

namespace taskelo {

template <typename E>
class TParseError : public TInterfacedObject, public virtual IParseError<E> {
 public:
  // Keeps a clone of the range.
  TParseError(String ADescription, const ITextPositionRangePtr& APositionRange, E AType)
      : FErrorDescription(std::move(ADescription)),
        FTextPositionRange(APositionRange ? APositionRange->Clone()
                                          : std::make_shared<TTextPositionRange>(TTextPosition::Empty())),
        FErrorType(AType) {}
  TParseError(String ADescription, const ITextPositionPtr& AStartPosition, const ITextPositionPtr& AEndPosition,
              E AType)
      : FErrorDescription(std::move(ADescription)),
        FTextPositionRange(std::make_shared<TTextPositionRange>(AStartPosition, AEndPosition)),
        FErrorType(AType) {}

  String GetErrorDescription() const override { return FErrorDescription; }
  ITextPositionRangePtr GetTextPositionRange() const override { return FTextPositionRange; }
  E GetErrorType() const override { return FErrorType; }

 private:
  const String FErrorDescription;
  const ITextPositionRangePtr FTextPositionRange;
  const E FErrorType;
};

template <typename E>
class TParseErrors : public TInterfacedObject, public virtual IParseErrors<E> {
 public:
  int GetCount() const override { return static_cast<int>(FErrors.size()); }
  IParseErrorPtr<E> GetItem(int index) const override {
    if (index < 0 || index >= GetCount()) return nullptr;
    return FErrors[static_cast<std::size_t>(index)];
  }
  void Add(const IParseErrorPtr<E>& error) override {
    if (error) FErrors.push_back(error);
  }

 private:
  std::vector<IParseErrorPtr<E>> FErrors;
};

}  // namespace taskelo
