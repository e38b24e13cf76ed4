// CFunctionRef: a borrowed callable, a function pointer with the address of its
// context. It costs one indirect call, owns nothing and allocates nothing; the
// callable it refers to must outlive it (pass it as an argument, do not keep it).
#pragma once
#include <type_traits>

template <class Signature>
class CFunctionRef;

template <class R, class... Args>
class CFunctionRef<R(Args...)> {
public:
    template <class F, class = typename std::enable_if<!std::is_same<F, CFunctionRef>::value>::type>
    CFunctionRef(const F& f)  // implicit: a lambda is passed where a reference is asked for
        : m_pfn([](const void* ctx, Args... args) -> R { return (*static_cast<const F*>(ctx))(args...); }),
          m_pContext(&f)
    {
    }
    R operator()(Args... args) const { return m_pfn(m_pContext, args...); }

private:
    R (*m_pfn)(const void*, Args...);
    const void* m_pContext;
};
