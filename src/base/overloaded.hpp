#pragma once
// A visitor made of lambdas, one per alternative of a variant:
//
//   std::visit(Overloaded{[](A& a) { ... }, [](B& b) { ... }}, command);

namespace velmora {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace velmora
