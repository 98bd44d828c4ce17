// TParseResult<N,E>: what one parse produced. It owns the syntax-tree root, the error list and
// the span parsed, and outlives the parser that filled it.
#pragma once

#include <memory>

#include "core/foundation/dsl/lexing_text_range.h"
#include "core/foundation/dsl/parsing_interfaces.h"
#include "core/foundation/dsl/parsing_parse_error.h"
#include "core/base/weak_reference.h"

namespace taskelo {

template <typename N, typename E>
class TParseResult : public TInterfacedObject, public virtual IParseData<N, E> {
 public:
  TParseResult() : FErrors(std::make_shared<TParseErrors<E>>()) {}

  TTextRange GetTextRange() const override { return FRange; }
  void SetTextRange(const TTextRange& range) override { FRange = range; }
  IASTNodePtr<N> GetAST() const override { return FAST; }
  void SetAST(const IASTNodePtr<N>& node) override { FAST = node; }
  IParseErrorsPtr<E> GetErrors() const override { return FErrors; }
  bool GetHasErrors() const override { return FErrors->GetCount() > 0; }

 private:
  TTextRange FRange;  // (-1, -1) until set
  IASTNodePtr<N> FAST;
  const IParseErrorsPtr<E> FErrors;  // never null
};

}  // namespace taskelo
