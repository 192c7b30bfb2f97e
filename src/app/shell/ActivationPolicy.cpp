/*
 * Stores a new policy and emits changed only when it differs from the current one.
 */
#include "app/shell/ActivationPolicy.h"

namespace murmurix::shell {

void ActivationPolicy::set(Policy policy)
{
    if (policy_ == policy)
        return;
    policy_ = policy;
    emit changed(policy);
}

} // namespace murmurix::shell
