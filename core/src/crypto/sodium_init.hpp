#pragma once
// libsodium must be initialised once before use; every crypto entry point calls this.
namespace quorl::crypto::detail {
void ensure_sodium();
}
