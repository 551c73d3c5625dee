/* Calls a function with 32-bit stack arguments and measures what it did to
 * the caller's frame: how many bytes it removed from the stack (0 for
 * caller-cleans, 4 per argument for callee-cleans), whether the registers a
 * callee must preserve (EBX, ESI, EDI, EBP) came back unchanged, and the whole
 * of EAX on return.
 *
 * void vcpb_shim_call(struct ShimCall *call);   caller-cleans
 *
 * struct ShimCall {            offset
 *   void *function;            0
 *   const uint32_t *args;      4   args[0] is the first (leftmost) argument
 *   uint32_t count;            8
 *   uint32_t misalign;         12  bytes (0, 4, 8 or 12) below a 16-byte boundary at the call
 *   uint32_t eax;              16  out
 *   uint32_t removed;          20  out
 *   uint32_t ebx, esi, edi, ebp;  24..36  out, as the callee left them
 * };
 *
 * Before the call EAX holds garbage and the preserved registers hold known
 * patterns, so a result that sets only AL, and a clobbered register, show.
 */
        .intel_syntax noprefix
        .text
        .globl  _vcpb_shim_call
        .def    _vcpb_shim_call; .scl 2; .type 32; .endef
_vcpb_shim_call:
        push    ebp
        mov     ebp, esp
        push    ebx
        push    esi
        push    edi
        mov     eax, [ebp + 8]
        mov     [shim_record], eax
        mov     [shim_frame], ebp

        /* Place the arguments so that ESP at the call sits `misalign` bytes
         * below a 16-byte boundary: Windows callers promise only 4-byte
         * alignment. */
        mov     ecx, [eax + 8]
        and     esp, -16
        lea     edx, [ecx * 4]
        sub     edx, [eax + 12]
        and     edx, 15
        sub     esp, 16
        add     esp, edx
        mov     esi, [eax + 4]
1:      test    ecx, ecx
        jz      2f
        dec     ecx
        push    dword ptr [esi + ecx * 4]
        jmp     1b
2:
        mov     [shim_before], esp
        mov     edx, [eax]
        mov     [shim_target], edx

        mov     ebx, 0xB1B1B1B1
        mov     esi, 0x51515151
        mov     edi, 0xD1D1D1D1
        mov     ebp, 0xEBEBEBEB
        mov     eax, 0xA5A5A5A5
        call    dword ptr [shim_target]

        push    eax
        mov     eax, [shim_record]
        pop     dword ptr [eax + 16]
        mov     [eax + 24], ebx
        mov     [eax + 28], esi
        mov     [eax + 32], edi
        mov     [eax + 36], ebp
        mov     ecx, esp
        sub     ecx, [shim_before]
        mov     [eax + 20], ecx

        mov     ebp, [shim_frame]
        lea     esp, [ebp - 12]
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        ret

        .bss
        .align  4
shim_record:    .space 4
shim_frame:     .space 4
shim_before:    .space 4
shim_target:    .space 4
