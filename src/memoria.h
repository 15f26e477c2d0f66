#pragma once
// Hands the C heap's free pages back to the system. A cycle compiles and runs
// a core of tens of KiB: the compiler's working memory, several MiB, is freed
// when the cycle ends but would otherwise stay resident through the whole
// wait that follows.

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace agente {

inline void devolver_memoria_livre() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace agente
