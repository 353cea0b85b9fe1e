; BRK and RTI.
;
; The handler notes what it finds (the pushed P and return address, SP, its own
; P), scrambles the flags and returns with RTI; the main line checks the notes.
; BRK pushes the address of BRK + 2, so the padding byte after it is skipped;
; the pushed P has B and bit 5 set and otherwise the flags from before; in the
; handler I is set and D is left alone (NMOS); RTI brings every flag back. A
; second BRK runs with I already set, as BRK is not masked by I.
;
; Success: $F000. Failures, first BRK (flags N V D Z C set, I clear):
;   $F010 handler not run once        $F020 SP in the handler not 3 lower
;   $F030 pushed return address is not BRK + 2
;   $F040 pushed P lacks B or bit 5   $F050 pushed P not the flags before
;   $F060 I clear in the handler      $F070 other flags changed in the handler
;   $F080 SP after RTI                $F090 flags after RTI
; Second BRK (only I set):
;   $F0A0 handler not run twice       $F0B0 pushed return address
;   $F0C0 pushed P                    $F0D0 flags in the handler
;   $F0E0 flags after RTI
; And: $F0F0 an NMI

.include "program.inc"

failure fail_count,             $F010
failure fail_sp_inside,         $F020
failure fail_return,            $F030
failure fail_pushed_b5,         $F040
failure fail_pushed_p,          $F050
failure fail_inside_i,          $F060
failure fail_inside_p,          $F070
failure fail_sp_after,          $F080
failure fail_p_after,           $F090
failure fail_count_2,           $F0A0
failure fail_return_2,          $F0B0
failure fail_pushed_p_2,        $F0C0
failure fail_inside_p_2,        $F0D0
failure fail_p_after_2,         $F0E0
failure fail_nmi,               $F0F0

.segment "ZEROPAGE"
calls:          .res 1          ; times the handler ran
seenP:          .res 1          ; P in the handler, as PHP pushes it
seenSP:         .res 1          ; SP on entry to the handler
seenPushedP:    .res 1
seenReturn:     .res 2

.segment "CODE"
reset:
        ldx     #$FF
        txs
        cld
        lda     #0
        sta     calls

        lda     #$CB            ; N V D Z C, I clear
        pha
        plp
        brk
        clc                     ; padding, skipped; run, it would clear C
afterBRK:
        php                     ; the flags RTI restored; skipping this breaks the SP check
        tsx
        cpx     #$FE
        jne     fail_sp_after
        cld                     ; D came back set; the checks below want none of it

        lda     calls
        cmp     #1
        jne     fail_count
        lda     seenSP
        cmp     #$FF - 3
        jne     fail_sp_inside
        lda     seenReturn
        cmp     #<afterBRK
        jne     fail_return
        lda     seenReturn+1
        cmp     #>afterBRK
        jne     fail_return
        lda     seenPushedP
        and     #flagB | flagBit5
        cmp     #flagB | flagBit5
        jne     fail_pushed_b5
        lda     seenPushedP
        cmp     #$CB | flagB | flagBit5
        jne     fail_pushed_p
        lda     seenP
        and     #flagI
        jeq     fail_inside_i
        lda     seenP
        cmp     #$CB | flagB | flagBit5 | flagI
        jne     fail_inside_p
        pla
        cmp     #$CB | flagB | flagBit5
        jne     fail_p_after

        lda     #flagI          ; only I set
        pha
        plp
        brk
        sec                     ; padding, skipped; run, it would set C
afterBRK2:
        php
        lda     calls
        cmp     #2
        jne     fail_count_2
        lda     seenReturn
        cmp     #<afterBRK2
        jne     fail_return_2
        lda     seenReturn+1
        cmp     #>afterBRK2
        jne     fail_return_2
        lda     seenPushedP
        cmp     #flagI | flagB | flagBit5
        jne     fail_pushed_p_2
        lda     seenP
        cmp     #flagI | flagB | flagBit5
        jne     fail_inside_p_2
        pla
        cmp     #flagI | flagB | flagBit5
        jne     fail_p_after_2

        tsx
        cpx     #$FF
        jne     fail_sp_after
        jmp     success

; Notes what BRK left, then clears every flag (I included) before RTI.
handler:
        php
        pla
        sta     seenP
        tsx
        stx     seenSP
        lda     $0101,x         ; P, then the return address low and high
        sta     seenPushedP
        lda     $0102,x
        sta     seenReturn
        lda     $0103,x
        sta     seenReturn+1
        inc     calls
        lda     #0
        pha
        plp
        rti

vectors fail_nmi, reset, handler
