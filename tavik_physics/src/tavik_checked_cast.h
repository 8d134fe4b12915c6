#pragma once
// Downcast of an interface pointer to its one implementation class, checked in checked builds.
#include <tavik_core/utils/debug_inl.h>

namespace tavik {

// `ptr` as `DstPtrT`; an object of another class is a failed check ("Invalid cast"), after which
// the result is null rather than a pointer of the wrong class. Null stays null.
template <typename DstPtrT, typename Src>
DstPtrT CheckedCast(Src* ptr) {
    DstPtrT cast = dynamic_cast<DstPtrT>(ptr);
    TAVIK_ASSERT(dynamic_cast<DstPtrT>(ptr) == static_cast<DstPtrT>(ptr), "Invalid cast");
    return cast;
}

}  // namespace tavik
