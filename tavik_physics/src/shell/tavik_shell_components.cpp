#include "shell/tavik_shell_components.h"

namespace tavik::shell {

// the contact elements' schedule is a common component: nothing of the shell's own to register
void InitializeOnce(entt::registry&) {}

}  // namespace tavik::shell
