// RedirectionGuard: a process mitigation of Windows 11 and Windows 10 22H2 under which the
// process refuses to follow junctions and links that non-administrators made. The every-user
// part turns it on before it opens any user's files. It is a second line only: the walk never
// relies on it, since older Windows lack it.
#pragma once

namespace kelvo::driver {

// Turns RedirectionGuard on for this process (SetProcessMitigationPolicy, looked up in kernel32,
// with ProcessRedirectionTrustPolicy and EnforceRedirectionTrust), and logs whether it is on, not
// offered (no such entry, as on Windows 7) or refused (with the error). Where it is not on,
// nothing changes. Returns whether it is on.
bool TurnOnRedirectionGuard();

}  // namespace kelvo::driver
