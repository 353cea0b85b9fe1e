; The stack: page one, SP wrapping inside it, and what PHP and PLP do to P.
;
; With SP = $00 a push lands at $0100 and leaves SP = $FF, the next at $01FF;
; the pulls wrap back to $00. RTS goes to the pulled address + 1. JSR with
; SP = $00 pushes the high byte of its last byte's address at $0100 and the
; low byte at $01FF; RTS reads them back across the wrap. With SP = $01 RTS
; wraps from $FF through $00 to $01. PLP keeps N V D I Z C of the pulled byte;
; B and bit 5 of P itself never show, since PHP pushes both set whatever P holds.
;
; Success: $F000. Failures:
;   $F010 push at SP $00 not at $0100   $F020 SP after it not $FF
;   $F030 the next push not at $01FF    $F040 a push went outside page one
;   $F050 pull at SP $FF not $0100      $F060 SP after the pulls not $00
;   $F070 RTS did not add 1 to the pulled address
;   $F080 SP in a JSR from SP $00       $F090 its return address on the stack
;   $F0A0 SP after its RTS              $F0B0 SP in a JSR from SP $01
;   $F0C0 SP after that RTS
;   $F0D0 PHP after PLP $00             $F0E0 PHP after PLP $FF
;   $F0F0 PHP after PLP $30             $F100 PHP after PLP $CF
;   $F110 branches after PLP $CF        $F120 branches after PLP $30
;   $F130 an interrupt or BRK

.include "program.inc"

failure fail_push_0100,         $F010
failure fail_push_sp,           $F020
failure fail_push_01ff,         $F030
failure fail_push_outside,      $F040
failure fail_pull_0100,         $F050
failure fail_pull_sp,           $F060
failure fail_rts_plus_1,        $F070
failure fail_jsr_sp,            $F080
failure fail_jsr_pushed,        $F090
failure fail_rts_sp,            $F0A0
failure fail_jsr_sp_01,         $F0B0
failure fail_rts_sp_01,         $F0C0
failure fail_php_00,            $F0D0
failure fail_php_ff,            $F0E0
failure fail_php_30,            $F0F0
failure fail_php_cf,            $F100
failure fail_branch_cf,         $F110
failure fail_branch_30,         $F120
failure fail_interrupt,         $F130

.segment "ZEROPAGE"
seenSP:         .res 1          ; SP inside a subroutine

; Pulls `value` into P, pushes P again and fails to trap unless it reads `pushed`.
.macro check_plp_php value, pushed, trap
        lda     #value
        pha
        plp
        php
        pla
        cmp     #pushed
        jne     trap
.endmacro

.segment "CODE"
reset:
        ldx     #$FF
        txs
        cld

        lda     #0              ; the cells around the wrap, and those past the page
        sta     $0100
        sta     $01FF
        sta     $0200
        sta     $00FF

        ldx     #$00
        txs
        lda     #$A5
        pha
        tsx
        cpx     #$FF
        jne     fail_push_sp
        lda     $0100
        cmp     #$A5
        jne     fail_push_0100
        lda     #$5A
        pha
        lda     $01FF
        cmp     #$5A
        jne     fail_push_01ff
        lda     $0200
        ora     $00FF
        jne     fail_push_outside

        pla                     ; $5A, SP back to $FF
        pla                     ; from $0100, SP wraps to $00
        cmp     #$A5
        jne     fail_pull_0100
        tsx
        cpx     #$00
        jne     fail_pull_sp

        ldx     #$FF
        txs
        clc
        lda     #>(pulledPlus1 - 1)
        pha
        lda     #<(pulledPlus1 - 1)
        pha
        rts
        sec                     ; the pulled address itself: run, it would set C
pulledPlus1:
        jcs     fail_rts_plus_1

        ldx     #$00            ; JSR pushes at $0100 and $01FF
        txs
callFrom00:
        jsr     checkFrame00
        tsx
        cpx     #$00
        jne     fail_rts_sp

        ldx     #$01            ; JSR pushes at $0101 and $0100; RTS wraps $FF to $01
        txs
        jsr     noteSP
        tsx
        cpx     #$01
        jne     fail_rts_sp_01
        lda     seenSP
        cmp     #$FF
        jne     fail_jsr_sp_01

        ldx     #$FF
        txs
        ;             pulled  pushed
        check_plp_php $00,    $30,    fail_php_00
        check_plp_php $FF,    $FF,    fail_php_ff
        check_plp_php $30,    $30,    fail_php_30
        check_plp_php $CF,    $FF,    fail_php_cf

        lda     #$CF            ; N V D I Z C set, as the branches see them
        pha
        plp
        jpl     fail_branch_cf
        jvc     fail_branch_cf
        jne     fail_branch_cf
        jcc     fail_branch_cf
        lda     #$30            ; bits 4 and 5 pulled: no other flag set
        pha
        plp
        jmi     fail_branch_30
        jvs     fail_branch_30
        jeq     fail_branch_30
        jcs     fail_branch_30

        cld
        jmp     success

; Called with SP = $00: checks SP and the return address where JSR put them.
checkFrame00:
        tsx
        cpx     #$FE
        jne     fail_jsr_sp
        lda     $0100
        cmp     #>(callFrom00 + 2)
        jne     fail_jsr_pushed
        lda     $01FF
        cmp     #<(callFrom00 + 2)
        jne     fail_jsr_pushed
        rts

noteSP:
        tsx
        stx     seenSP
        rts

vectors fail_interrupt, reset, fail_interrupt
