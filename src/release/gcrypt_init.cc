// libgcrypt must be initialised before first use, and only once. The updater never handles
// secret keys, so secure memory (which would need privileges and print warnings) is switched
// off. If something else in the process already finished initialisation, it is left alone.
#include "release/gcrypt_init.h"

#include <gcrypt.h>

namespace glv::release {

bool InitGcrypt() {
  // A function-local static is initialised exactly once, even with concurrent callers.
  static const bool usable = [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      return gcry_check_version(GCRYPT_VERSION) != nullptr;
    }
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return usable;
}

}  // namespace glv::release
