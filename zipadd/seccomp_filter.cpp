#include "seccomp_filter.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArchitecture = 0;  // not known here: no filter
#endif

constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t fail_with(int error) {
    return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA);
}

// The low 32 bits of argument `n`, where every argument checked here lies.
constexpr std::uint32_t argument(int n) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + n * sizeof(std::uint64_t));
}

// Calls that fail outright. truncate by name is among them because Landlock
// controls it only from its ABI 3 (Linux 6.2) on; the archiver cuts short
// only files it holds open.
constexpr long kForbidden[] = {
    SYS_truncate,
#ifdef SYS_fork
    SYS_fork,
#endif
#ifdef SYS_vfork
    SYS_vfork,
#endif
    SYS_ptrace,
    SYS_process_vm_readv,
    SYS_process_vm_writev,
    SYS_pidfd_open,
    SYS_pidfd_getfd,
    SYS_pidfd_send_signal,
    SYS_tkill,
    SYS_kcmp,
    SYS_unshare,
    SYS_setns,
    SYS_mount,
    SYS_umount2,
    SYS_pivot_root,
    SYS_chroot,
    SYS_move_mount,
    SYS_open_tree,
    SYS_fsopen,
    SYS_fsmount,
    SYS_fspick,
    SYS_mount_setattr,
    SYS_keyctl,
    SYS_add_key,
    SYS_request_key,
    SYS_bpf,
    SYS_userfaultfd,
    SYS_perf_event_open,
    SYS_io_uring_setup,
    SYS_io_uring_enter,
    SYS_io_uring_register,
    SYS_open_by_handle_at,
    SYS_name_to_handle_at,
    SYS_kexec_load,
    SYS_init_module,
    SYS_finit_module,
    SYS_delete_module,
    SYS_acct,
    SYS_swapon,
    SYS_swapoff,
    SYS_reboot,
    SYS_sethostname,
    SYS_setdomainname,
    SYS_quotactl,
#ifdef SYS_iopl
    SYS_iopl,
    SYS_ioperm,
#endif
};

// The filter, as a program for the kernel's classic BPF.
class Program {
public:
    void load(std::uint32_t offset) { add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void ret(std::uint32_t action) { add(BPF_STMT(BPF_RET | BPF_K, action)); }
    // If the loaded word equals `value`, returns `action`; else goes on.
    void when_equal(std::uint32_t value, std::uint32_t action) {
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1));
        ret(action);
    }
    // Unless the loaded word equals `value`, returns `action`.
    void unless_equal(std::uint32_t value, std::uint32_t action) {
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 1, 0));
        ret(action);
    }
    // If the loaded word has a bit of `bits` set, returns `action`; else goes on.
    void when_any(std::uint32_t bits, std::uint32_t action) {
        add(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1));
        ret(action);
    }
    // For system call `number`, runs what `body` adds, which must return.
    template <class Body>
    void on_call(long number, Body body) {
        const std::size_t jump = code_.size();
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 0));
        body();
        code_[jump].jf = static_cast<std::uint8_t>(code_.size() - jump - 1);
        load(offsetof(seccomp_data, nr));  // for the next test
    }
    sock_fprog program() { return {static_cast<unsigned short>(code_.size()), code_.data()}; }

private:
    void add(sock_filter instruction) { code_.push_back(instruction); }
    std::vector<sock_filter> code_;
};

// zipadd's own filter for the update of a ZIP archive, a static allowlist
// in the manner of OpenSSH's sandbox: the calls that reading an archive,
// writing the new one beside it, giving it the old one's attributes and
// putting it in place take, and the system log's; every other call fails
// with EPERM, which the update reports, leaving the archive as it was.
// No process, no signal, no network but the system log's local socket, no
// trace, no mount. The file-copy ioctls only (a reflink copy of the kept
// entries).
#define PELNOK_LOAD(offset) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, (offset))
#define PELNOK_ALLOW(call) \
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (call), 0, 1), BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)
// The call `call` when its argument `n` (its low 32 bits: every value here
// fits) is `value`; the system call's number is loaded again after.
#define PELNOK_ALLOW_ARGUMENT(call, n, value)                                                             \
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (call), 0, 4), PELNOK_LOAD(argument(n)),                          \
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (value), 0, 1), BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW), \
        PELNOK_LOAD(offsetof(seccomp_data, nr))

constexpr sock_filter kUpdateFilter[] = {
    PELNOK_LOAD(offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    PELNOK_LOAD(offsetof(seccomp_data, nr)),
    // Memory.
    PELNOK_ALLOW(SYS_brk),
    PELNOK_ALLOW(SYS_mmap),
    PELNOK_ALLOW(SYS_munmap),
    PELNOK_ALLOW(SYS_mremap),
    PELNOK_ALLOW(SYS_mprotect),
    PELNOK_ALLOW(SYS_madvise),
    // Files it holds open, and the archive's directory (Landlock bounds where).
    PELNOK_ALLOW(SYS_read),
    PELNOK_ALLOW(SYS_write),
    PELNOK_ALLOW(SYS_pread64),
    PELNOK_ALLOW(SYS_pwrite64),
    PELNOK_ALLOW(SYS_readv),
    PELNOK_ALLOW(SYS_writev),
    PELNOK_ALLOW(SYS_lseek),
    PELNOK_ALLOW(SYS_close),
    PELNOK_ALLOW(SYS_fstat),
    PELNOK_ALLOW(SYS_newfstatat),
    PELNOK_ALLOW(SYS_statx),
    PELNOK_ALLOW(SYS_fstatfs),
    PELNOK_ALLOW(SYS_fcntl),
    PELNOK_ALLOW(SYS_flock),
    PELNOK_ALLOW(SYS_fsync),
    PELNOK_ALLOW(SYS_fdatasync),
    PELNOK_ALLOW(SYS_syncfs),
    PELNOK_ALLOW(SYS_ftruncate),
    PELNOK_ALLOW(SYS_fallocate),
    PELNOK_ALLOW(SYS_copy_file_range),
    PELNOK_ALLOW(SYS_sendfile),
    PELNOK_ALLOW(SYS_openat),
    PELNOK_ALLOW(SYS_mkdirat),
    PELNOK_ALLOW(SYS_unlinkat),
    PELNOK_ALLOW(SYS_renameat),
    PELNOK_ALLOW(SYS_renameat2),
    PELNOK_ALLOW(SYS_linkat),
    PELNOK_ALLOW(SYS_faccessat),
    PELNOK_ALLOW(SYS_faccessat2),
    PELNOK_ALLOW(SYS_getdents64),
    PELNOK_ALLOW(SYS_fchmod),
    PELNOK_ALLOW(SYS_fchown),
    PELNOK_ALLOW(SYS_flistxattr),
    PELNOK_ALLOW(SYS_fgetxattr),
    PELNOK_ALLOW(SYS_fsetxattr),
    PELNOK_ALLOW(SYS_fremovexattr),
    PELNOK_ALLOW(SYS_umask),
    PELNOK_ALLOW_ARGUMENT(SYS_ioctl, 1, FICLONE),
    PELNOK_ALLOW_ARGUMENT(SYS_ioctl, 1, FICLONERANGE),
    // The watch on the archive, and waiting for a writer or the lock (a
    // timer's signal ends the wait for the lock).
    PELNOK_ALLOW(SYS_inotify_init1),
    PELNOK_ALLOW(SYS_inotify_add_watch),
    PELNOK_ALLOW(SYS_inotify_rm_watch),
    PELNOK_ALLOW(SYS_poll),
    PELNOK_ALLOW(SYS_ppoll),
    PELNOK_ALLOW(SYS_nanosleep),
    PELNOK_ALLOW(SYS_clock_nanosleep),
    PELNOK_ALLOW(SYS_setitimer),
    PELNOK_ALLOW(SYS_rt_sigaction),
    // The process itself.
    PELNOK_ALLOW(SYS_exit),
    PELNOK_ALLOW(SYS_exit_group),
    PELNOK_ALLOW(SYS_rt_sigprocmask),
    PELNOK_ALLOW(SYS_rt_sigreturn),
    PELNOK_ALLOW(SYS_restart_syscall),
    PELNOK_ALLOW(SYS_futex),
    PELNOK_ALLOW(SYS_getrandom),
    PELNOK_ALLOW(SYS_clock_gettime),
    PELNOK_ALLOW(SYS_gettimeofday),
    PELNOK_ALLOW(SYS_getpid),
    PELNOK_ALLOW(SYS_gettid),
    PELNOK_ALLOW(SYS_getuid),
    PELNOK_ALLOW(SYS_geteuid),
    PELNOK_ALLOW(SYS_getgid),
    PELNOK_ALLOW(SYS_getegid),
    // The system log: a local datagram socket.
    PELNOK_ALLOW_ARGUMENT(SYS_socket, 0, AF_UNIX),
    PELNOK_ALLOW(SYS_connect),
    PELNOK_ALLOW(SYS_sendto),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
};

#undef PELNOK_ALLOW_ARGUMENT
#undef PELNOK_ALLOW
#undef PELNOK_LOAD

}  // namespace

bool seccomp_confine_update() {
    sock_fprog program{static_cast<unsigned short>(std::size(kUpdateFilter)), const_cast<sock_filter*>(kUpdateFilter)};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool seccomp_available() {
    return kArchitecture != 0 && prctl(PR_GET_SECCOMP) >= 0;
}

bool seccomp_confine(pid_t self) {
    const auto me = static_cast<std::uint32_t>(self);
    Program filter;
    filter.load(offsetof(seccomp_data, arch));
    // Calls by another architecture's numbers (a 32-bit program) are not what this filter knows.
    filter.unless_equal(kArchitecture, SECCOMP_RET_KILL_PROCESS);
    filter.load(offsetof(seccomp_data, nr));
#ifdef __X32_SYSCALL_BIT
    filter.when_any(__X32_SYSCALL_BIT, fail_with(ENOSYS));
#endif
    for (const long call : kForbidden) filter.when_equal(static_cast<std::uint32_t>(call), fail_with(EPERM));
    // Its flags cannot be read by a filter; without it, the C library makes threads with clone.
    filter.when_equal(SYS_clone3, fail_with(ENOSYS));
    filter.on_call(SYS_clone, [&] {
        filter.load(argument(0));
        filter.when_any(CLONE_THREAD, kAllow);
        filter.ret(fail_with(EPERM));
    });
    filter.on_call(SYS_socket, [&] {
        filter.load(argument(0));
        filter.when_equal(AF_UNIX, kAllow);
        filter.ret(fail_with(EAFNOSUPPORT));
    });
    // Signals to itself only: its own ID, its process group (0, or minus its ID: it leads a session of its own).
    filter.on_call(SYS_kill, [&] {
        filter.load(argument(0));
        filter.when_equal(me, kAllow);
        filter.when_equal(0, kAllow);
        filter.when_equal(0U - me, kAllow);
        filter.ret(fail_with(EPERM));
    });
    for (const long call : {SYS_tgkill, SYS_rt_sigqueueinfo, SYS_rt_tgsigqueueinfo}) {
        filter.on_call(call, [&] {
            filter.load(argument(0));
            filter.when_equal(me, kAllow);
            filter.ret(fail_with(EPERM));
        });
    }
    filter.ret(kAllow);
    const sock_fprog program = filter.program();
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
