/* The 64-bit counterpart of call_shim.S: calls a function with up to four
 * integer or pointer arguments in RCX, RDX, R8 and R9, from a 16-byte
 * aligned stack with the 32-byte home area the x64 convention gives every
 * callee, and records what it did to the caller: the bytes it removed from
 * the stack (the convention has none), every register the convention makes
 * callee-saved (RBX, RBP, RDI, RSI, R12 to R15, XMM6 to XMM15) as the callee
 * left it, the control state it must keep too (MXCSR's control bits, the
 * x87 control word) and the direction flag it must leave clear, and the
 * whole of RAX on return.
 *
 * void vcpb_shim_call(struct ShimCall *call);
 *
 * struct ShimCall {            offset
 *   void *function;            0
 *   uint64_t args[4];          8    args[0] goes in RCX
 *   uint64_t rax;              40   out
 *   uint64_t removed;          48   out
 *   uint64_t gpr[8];           56   in: loaded before the call; out: as the
 *                                   callee left them (RBX, RBP, RDI, RSI,
 *                                   R12, R13, R14, R15)
 *   uint8_t xmm[10][16];       120  the same for XMM6 to XMM15
 *   uint32_t mxcsr[2];         280  out: before and after the call
 *   uint16_t fpcw[2];          288  out: the x87 control word, the same
 *   uint32_t unused;           292
 *   uint64_t rflags;           296  out: after the call
 * };
 *
 * RAX holds garbage before the call, so a result that sets only EAX or AL
 * shows. Not re-entrant; no exception may pass through it (it has no unwind
 * data).
 *
 * vcpb_probe_*: functions that break the convention on purpose, so that a
 * test can see the shim notice.
 */
        .intel_syntax noprefix
        .text
        .globl  vcpb_shim_call
        .def    vcpb_shim_call; .scl 2; .type 32; .endef
vcpb_shim_call:
        /* Our own caller's callee-saved registers. */
        push    rbp
        push    rbx
        push    rdi
        push    rsi
        push    r12
        push    r13
        push    r14
        push    r15
        sub     rsp, 168
        movdqu  [rsp + 0], xmm6
        movdqu  [rsp + 16], xmm7
        movdqu  [rsp + 32], xmm8
        movdqu  [rsp + 48], xmm9
        movdqu  [rsp + 64], xmm10
        movdqu  [rsp + 80], xmm11
        movdqu  [rsp + 96], xmm12
        movdqu  [rsp + 112], xmm13
        movdqu  [rsp + 128], xmm14
        movdqu  [rsp + 144], xmm15
        mov     [rip + shim_record], rcx
        mov     [rip + shim_frame], rsp

        /* A 16-byte aligned stack at the call, with the home area above. */
        and     rsp, -16
        sub     rsp, 32
        mov     [rip + shim_before], rsp

        mov     rax, rcx
        movdqu  xmm6, [rax + 120]
        movdqu  xmm7, [rax + 136]
        movdqu  xmm8, [rax + 152]
        movdqu  xmm9, [rax + 168]
        movdqu  xmm10, [rax + 184]
        movdqu  xmm11, [rax + 200]
        movdqu  xmm12, [rax + 216]
        movdqu  xmm13, [rax + 232]
        movdqu  xmm14, [rax + 248]
        movdqu  xmm15, [rax + 264]
        mov     rbx, [rax + 56]
        mov     rbp, [rax + 64]
        mov     rdi, [rax + 72]
        mov     rsi, [rax + 80]
        mov     r12, [rax + 88]
        mov     r13, [rax + 96]
        mov     r14, [rax + 104]
        mov     r15, [rax + 112]
        stmxcsr [rax + 280]
        fnstcw  [rax + 288]
        mov     r10, [rax]
        mov     rcx, [rax + 8]
        mov     rdx, [rax + 16]
        mov     r8, [rax + 24]
        mov     r9, [rax + 32]
        mov     rax, 0xA5A5A5A5A5A5A5A5
        call    r10

        mov     [rip + shim_rax], rax
        mov     rax, [rip + shim_record]
        mov     [rax + 56], rbx
        mov     [rax + 64], rbp
        mov     [rax + 72], rdi
        mov     [rax + 80], rsi
        mov     [rax + 88], r12
        mov     [rax + 96], r13
        mov     [rax + 104], r14
        mov     [rax + 112], r15
        movdqu  [rax + 120], xmm6
        movdqu  [rax + 136], xmm7
        movdqu  [rax + 152], xmm8
        movdqu  [rax + 168], xmm9
        movdqu  [rax + 184], xmm10
        movdqu  [rax + 200], xmm11
        movdqu  [rax + 216], xmm12
        movdqu  [rax + 232], xmm13
        movdqu  [rax + 248], xmm14
        movdqu  [rax + 264], xmm15
        stmxcsr [rax + 284]
        fnstcw  [rax + 290]
        mov     rcx, rsp
        sub     rcx, [rip + shim_before]
        mov     [rax + 48], rcx
        mov     rcx, [rip + shim_rax]
        mov     [rax + 40], rcx

        /* Our own stack again; the flags as the callee left them (nothing
         * since has touched DF), then our caller's control state. */
        mov     rsp, [rip + shim_frame]
        pushfq
        pop     qword ptr [rax + 296]
        cld
        ldmxcsr [rax + 280]
        fldcw   [rax + 288]
        movdqu  xmm6, [rsp + 0]
        movdqu  xmm7, [rsp + 16]
        movdqu  xmm8, [rsp + 32]
        movdqu  xmm9, [rsp + 48]
        movdqu  xmm10, [rsp + 64]
        movdqu  xmm11, [rsp + 80]
        movdqu  xmm12, [rsp + 96]
        movdqu  xmm13, [rsp + 112]
        movdqu  xmm14, [rsp + 128]
        movdqu  xmm15, [rsp + 144]
        add     rsp, 168
        pop     r15
        pop     r14
        pop     r13
        pop     r12
        pop     rsi
        pop     rdi
        pop     rbx
        pop     rbp
        ret

        .globl  vcpb_probe_removes_8
        .def    vcpb_probe_removes_8; .scl 2; .type 32; .endef
vcpb_probe_removes_8:
        ret     8

        .globl  vcpb_probe_clobbers_rbx
        .def    vcpb_probe_clobbers_rbx; .scl 2; .type 32; .endef
vcpb_probe_clobbers_rbx:
        xor     ebx, ebx
        ret

        .globl  vcpb_probe_clobbers_r15
        .def    vcpb_probe_clobbers_r15; .scl 2; .type 32; .endef
vcpb_probe_clobbers_r15:
        not     r15
        ret

        .globl  vcpb_probe_clobbers_xmm15
        .def    vcpb_probe_clobbers_xmm15; .scl 2; .type 32; .endef
vcpb_probe_clobbers_xmm15:
        pcmpeqb xmm15, xmm15
        ret

        .globl  vcpb_probe_clobbers_xmm6_high
        .def    vcpb_probe_clobbers_xmm6_high; .scl 2; .type 32; .endef
vcpb_probe_clobbers_xmm6_high:
        /* Only the upper 64 bits (a copy of the lower): a check of the low
         * half alone would miss it. */
        movlhps xmm6, xmm6
        ret

        .globl  vcpb_probe_changes_rounding
        .def    vcpb_probe_changes_rounding; .scl 2; .type 32; .endef
vcpb_probe_changes_rounding:
        /* In the caller's home area. */
        stmxcsr [rsp + 8]
        xor     dword ptr [rsp + 8], 0x6000
        ldmxcsr [rsp + 8]
        ret

        .globl  vcpb_probe_changes_x87_control
        .def    vcpb_probe_changes_x87_control; .scl 2; .type 32; .endef
vcpb_probe_changes_x87_control:
        fnstcw  [rsp + 8]
        xor     word ptr [rsp + 8], 0x0C00
        fldcw   [rsp + 8]
        ret

        .globl  vcpb_probe_sets_direction
        .def    vcpb_probe_sets_direction; .scl 2; .type 32; .endef
vcpb_probe_sets_direction:
        std
        ret

        .bss
        .align  8
shim_record:    .space 8
shim_frame:     .space 8
shim_before:    .space 8
shim_rax:       .space 8
