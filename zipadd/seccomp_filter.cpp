#include "seccomp_filter.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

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

// The low 32 bits of argument `n`, where every number checked here lies
// (the kernel reads them as 32-bit ints); a pointer's high half is 4 on.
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

// A filter, as a program for the kernel's classic BPF, built at compile
// time (every filter here is a constant). A place where the filtered
// process's own ID goes is noted, and filled in by with_self(): in the RAR
// archiver's child, between fork and exec, where nothing is allocated.
class Program {
public:
    constexpr void load(std::uint32_t offset) { add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    constexpr void ret(std::uint32_t action) { add(BPF_STMT(BPF_RET | BPF_K, action)); }
    // If the loaded word equals `value`, returns `action`; else goes on.
    constexpr void when_equal(std::uint32_t value, std::uint32_t action) {
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1));
        ret(action);
    }
    // The same for the process's own ID, or (`negated`) minus it.
    constexpr void when_self(bool negated, std::uint32_t action) {
        selves_[self_count_++] = {size_, negated};
        when_equal(0, action);
    }
    // Unless the loaded word equals `value`, returns `action`.
    constexpr void unless_equal(std::uint32_t value, std::uint32_t action) {
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 1, 0));
        ret(action);
    }
    // If the loaded word has a bit of `bits` set, returns `action`; else goes on.
    constexpr void when_any(std::uint32_t bits, std::uint32_t action) {
        add(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1));
        ret(action);
    }
    // For system call `number`, runs what `body` adds, which must return.
    template <class Body>
    constexpr void on_call(long number, Body body) {
        const std::size_t jump = size_;
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 0));
        body();
        code_[jump].jf = static_cast<std::uint8_t>(size_ - jump - 1);
        load(offsetof(seccomp_data, nr));  // for the next test
    }
    // socket() for local (Unix) sockets only; any other fails with `otherwise`.
    constexpr void local_sockets_only(std::uint32_t otherwise) {
        on_call(SYS_socket, [&] {
            load(argument(0));
            when_equal(AF_UNIX, kAllow);
            ret(otherwise);
        });
    }
    // The first steps of every filter: another architecture's calls (a
    // 32-bit program's) are not what it knows; then the call's number.
    constexpr void start() {
        load(offsetof(seccomp_data, arch));
        unless_equal(kArchitecture, SECCOMP_RET_KILL_PROCESS);
        load(offsetof(seccomp_data, nr));
#ifdef __X32_SYSCALL_BIT
        when_any(__X32_SYSCALL_BIT, fail_with(ENOSYS));
#endif
    }
    // A copy with the process ID `self` in its places.
    constexpr Program with_self(std::uint32_t self) const {
        Program copy = *this;
        for (std::size_t i = 0; i < self_count_; ++i) {
            copy.code_[selves_[i].at].k = selves_[i].negated ? 0U - self : self;
        }
        return copy;
    }
    // Installs it in the calling process (no new privileges must be set
    // first). False, with errno set, when it cannot.
    bool install() const {
        sock_fprog program{static_cast<unsigned short>(size_), const_cast<sock_filter*>(code_.data())};
        return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
    }

private:
    // Longer programs do not compile: add() past the end is no constant.
    static constexpr std::size_t kMost = 256;
    struct Self {
        std::size_t at = 0;
        bool negated = false;
    };
    constexpr void add(sock_filter instruction) {
        code_.at(size_++) = instruction;
    }
    std::array<sock_filter, kMost> code_{};
    std::size_t size_ = 0;
    std::array<Self, 8> selves_{};
    std::size_t self_count_ = 0;
};

// The RAR archiver's filter: the calls in kForbidden fail, and the few that
// reach beyond the process are held to what it needs of them.
constexpr Program archiver_filter() {
    Program filter;
    filter.start();
    for (const long call : kForbidden) filter.when_equal(static_cast<std::uint32_t>(call), fail_with(EPERM));
    // Its flags cannot be read by a filter; without it, the C library makes threads with clone.
    filter.when_equal(SYS_clone3, fail_with(ENOSYS));
    filter.on_call(SYS_clone, [&] {
        filter.load(argument(0));
        filter.when_any(CLONE_THREAD, kAllow);
        filter.ret(fail_with(EPERM));
    });
    filter.local_sockets_only(fail_with(EAFNOSUPPORT));
    // Signals to itself only: its own ID, its process group (0, or minus its ID: it leads a session of its own).
    filter.on_call(SYS_kill, [&] {
        filter.load(argument(0));
        filter.when_self(false, kAllow);
        filter.when_equal(0, kAllow);
        filter.when_self(true, kAllow);
        filter.ret(fail_with(EPERM));
    });
    for (const long call : {SYS_tgkill, SYS_rt_sigqueueinfo, SYS_rt_tgsigqueueinfo}) {
        filter.on_call(call, [&] {
            filter.load(argument(0));
            filter.when_self(false, kAllow);
            filter.ret(fail_with(EPERM));
        });
    }
    filter.ret(kAllow);
    return filter;
}

// The calls zipadd's own update of a ZIP archive makes: reading the archive,
// writing the new one beside it (and, on a file system without unnamed
// files, a private directory), giving it the old one's attributes, waiting
// for the lock (a timer's signal ends the wait) or a writer, putting it in
// place, and telling the system log.
constexpr long kUpdateCalls[] = {
    // Memory.
    SYS_brk,
    SYS_mmap,
    SYS_munmap,
    SYS_mremap,
    SYS_mprotect,
    SYS_madvise,
    // Files it holds open, and the archive's directory (Landlock bounds where).
    SYS_read,
    SYS_write,
    SYS_pread64,
    SYS_pwrite64,
    SYS_readv,
    SYS_writev,
    SYS_lseek,
    SYS_close,
    SYS_fstat,
    SYS_newfstatat,
    SYS_statx,
    SYS_fstatfs,
    SYS_fcntl,
    SYS_flock,
    SYS_fsync,
    SYS_fdatasync,
    SYS_syncfs,
    SYS_ftruncate,
    SYS_fallocate,
    SYS_copy_file_range,
    SYS_sendfile,
    SYS_openat,
    SYS_mkdirat,
    SYS_unlinkat,
    SYS_renameat2,
    SYS_linkat,
    SYS_faccessat,
    SYS_faccessat2,
    SYS_getdents64,
    SYS_fchmod,
    SYS_fchown,
    SYS_flistxattr,
    SYS_fgetxattr,
    SYS_fsetxattr,
    SYS_fremovexattr,
    SYS_umask,
    // The watch on the archive, and the waits.
    SYS_inotify_init1,
    SYS_inotify_add_watch,
    SYS_inotify_rm_watch,
    SYS_ppoll,
    SYS_nanosleep,
    SYS_clock_nanosleep,
    SYS_setitimer,
    SYS_rt_sigaction,
    // The process itself.
    SYS_exit,
    SYS_exit_group,
    SYS_rt_sigprocmask,
    SYS_rt_sigreturn,
    SYS_restart_syscall,
    SYS_futex,
    SYS_getrandom,
    SYS_clock_gettime,
    SYS_gettimeofday,
    SYS_getpid,
    SYS_gettid,
    SYS_getuid,
    SYS_geteuid,
    SYS_getgid,
    SYS_getegid,
// Older calls, which some architectures (arm64) do not have.
#ifdef SYS_poll
    SYS_poll,
#endif
#ifdef SYS_renameat
    SYS_renameat,
#endif
};

// zipadd's own filter for the update of a ZIP archive, a static allowlist
// in the manner of OpenSSH's sandbox: kUpdateCalls, the file-copy ioctls (a
// reflink copy of the kept entries) and the system log's socket; every
// other call fails with EPERM, which the update reports, leaving the archive
// as it was. No process, no signal, no new socket, no trace, no mount.
constexpr Program update_filter() {
    Program filter;
    filter.start();
    for (const long call : kUpdateCalls) filter.when_equal(static_cast<std::uint32_t>(call), kAllow);
    filter.on_call(SYS_ioctl, [&] {
        filter.load(argument(1));
        filter.when_equal(FICLONE, kAllow);
        filter.when_equal(FICLONERANGE, kAllow);
        filter.ret(fail_with(EPERM));
    });
    // The system log's socket, connected before the filter: sent on, to its
    // peer only (no address given).
    filter.on_call(SYS_sendto, [&] {
        // A pointer: both of its halves (little-endian: the low one first).
        filter.load(argument(4));
        filter.unless_equal(0, fail_with(EPERM));
        filter.load(argument(4) + 4);
        filter.when_equal(0, kAllow);
        filter.ret(fail_with(EPERM));
    });
    filter.ret(fail_with(EPERM));
    return filter;
}

// zipadd's own filter for the update of a RAR archive, under which it
// starts the archiver, whose own filter is made within it: what the
// archiver's forbids, but for what starting and watching it takes (the
// namespaces its child makes, the pidfd zipadd watches it by); local
// sockets only, as the archiver's; and no connection made (a stream
// socket's path could lead to any service that listens as root; the system
// log's is connected before), nor a message with descriptors sent.
constexpr Program rar_update_filter() {
    Program filter;
    filter.start();
    for (const long call : kForbidden) {
        if (call == SYS_unshare || call == SYS_pidfd_open) continue;
        filter.when_equal(static_cast<std::uint32_t>(call), fail_with(EPERM));
    }
    for (const long call : {SYS_connect, SYS_sendmsg, SYS_sendmmsg}) {
        filter.when_equal(static_cast<std::uint32_t>(call), fail_with(EPERM));
    }
    filter.local_sockets_only(fail_with(EAFNOSUPPORT));
    filter.ret(kAllow);
    return filter;
}

constexpr Program kArchiverFilter = archiver_filter();
constexpr Program kRarUpdateFilter = rar_update_filter();
constexpr Program kUpdateFilter = update_filter();

}  // namespace

bool seccomp_available() {
    return kArchitecture != 0 && prctl(PR_GET_SECCOMP) >= 0;
}

bool seccomp_confine(pid_t self) {
    return kArchiverFilter.with_self(static_cast<std::uint32_t>(self)).install();
}

bool seccomp_confine_update(bool rar) {
    return (rar ? kRarUpdateFilter : kUpdateFilter).install();
}
