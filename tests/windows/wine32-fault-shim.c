/* Preloaded into the 32-bit Wine that the tests run under qemu-i386.
 *
 * Why it exists: qemu delivers the guest's SIGSEGV, SIGILL, SIGFPE and
 * SIGTRAP with the trap number in the i386 signal context set to -1, and
 * Wine tells faults apart by that number. Without it an access violation is
 * taken for an illegal instruction, and whatever rests on page faults (stack
 * growth, guard pages, IsBadReadPtr) breaks. This wraps sigaction for those
 * four signals and, before Wine's handler runs, sets the trap number the
 * processor would have given, from the signal and its code.
 *
 * Built freestanding for i386 (no 32-bit headers are needed on the build
 * machine), so the few kernel and glibc layouts it touches are spelled out.
 */

typedef void (*handler_t)(int, void *, void *);

struct i386_sigaction { /* glibc's struct sigaction on i386 */
    handler_t handler;
    unsigned long mask[32];
    int flags;
    void (*restorer)(void);
};

enum { SIGILL_ = 4, SIGTRAP_ = 5, SIGFPE_ = 8, SIGSEGV_ = 11, SA_SIGINFO_ = 4, RTLD_NEXT_ = -1 };
enum { SI_CODE_OFFSET = 8, GREGS_OFFSET = 20, REG_TRAPNO = 12 };

void *dlsym(void *handle, const char *name);

static handler_t wine_handlers[32];

/* The trap number of the i386 exception behind a signal. */
static int trap_number(int sig, int code) {
    switch (sig) {
        case SIGSEGV_:
            return code == 0x80 ? 13 : 14; /* general protection (from the kernel), else page fault */
        case SIGILL_:
            return 6;
        case SIGFPE_:
            return code == 1 ? 0 : code == 2 ? 4 : 16; /* divide error, overflow, else x87 error */
        default:
            return code == 2 ? 1 : 3; /* SIGTRAP: single step, else breakpoint */
    }
}

static void fix_and_forward(int sig, void *info, void *context) {
    const int code = *(int *)((char *)info + SI_CODE_OFFSET);
    int *gregs = (int *)((char *)context + GREGS_OFFSET);
    gregs[REG_TRAPNO] = trap_number(sig, code);
    wine_handlers[sig](sig, info, context);
}

static int is_fault(int sig) {
    return sig == SIGSEGV_ || sig == SIGILL_ || sig == SIGFPE_ || sig == SIGTRAP_;
}

int sigaction(int sig, const struct i386_sigaction *act, struct i386_sigaction *old) {
    static int (*real)(int, const struct i386_sigaction *, struct i386_sigaction *);
    if (!real) {
        void *next = (void *)RTLD_NEXT_; /* NOLINT(performance-no-int-to-ptr): glibc's handle is -1 */
        real = (int (*)(int, const struct i386_sigaction *, struct i386_sigaction *))dlsym(next, "sigaction");
    }
    if (!is_fault(sig) || !act || !(act->flags & SA_SIGINFO_)) {
        const int result = real(sig, act, old);
        if (result == 0 && old && is_fault(sig) && old->handler == fix_and_forward) old->handler = wine_handlers[sig];
        return result;
    }
    struct i386_sigaction wrapped = *act;
    wrapped.handler = fix_and_forward;
    const handler_t previous = wine_handlers[sig];
    wine_handlers[sig] = act->handler;
    const int result = real(sig, &wrapped, old);
    if (result != 0) {
        wine_handlers[sig] = previous;
    } else if (old && old->handler == fix_and_forward) {
        old->handler = previous;
    }
    return result;
}
