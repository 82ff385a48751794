/*
 * Detaches the process from the user's kernel keyrings through a new user namespace and a fresh
 * session keyring, then drops the environment variables that lead to a session bus.
 */
#include "isolated_credentials.hpp"

#include <fcntl.h>
#include <keyutils.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quenda::test {
namespace {

void write_proc_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    const auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
    ASSERT_EQ(written, static_cast<ssize_t>(text.size())) << path;
}

void isolate_kernel_keyrings() {
    // The persistent keyring belongs to the user namespace: a new namespace starts without one.
    const uid_t uid = ::getuid();
    // Both ids are read before unshare: until the maps are written, getuid and getgid return the
    // overflow id.
    const gid_t gid = ::getgid();
    ASSERT_EQ(::unshare(CLONE_NEWUSER), 0) << "user namespaces are needed to isolate the keyrings";
    // The kernel refuses an unprivileged gid_map write until setgroups is denied, so this write
    // comes first.
    write_proc_file("/proc/self/setgroups", "deny");
    write_proc_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    write_proc_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    ASSERT_GE(keyctl_join_session_keyring(nullptr), 0);
}

}  // namespace

void isolate_credential_stores() {
    isolate_kernel_keyrings();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace quenda::test
