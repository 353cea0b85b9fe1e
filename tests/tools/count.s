; The tools tests' assembler program: ten passes of a loop that calls addtwo,
; a branch never taken and one never reached, so each line's count is known;
; the macro look is expanded in the loop and after it, its line run 11 times.
;
; Success: $F000 with sum = 20. Failure: $F010.

.include "program.inc"

failure fail_sum,               $F010

.segment "ZEROPAGE"
sum:    .res 1

.macro look
        bit     sum             ; flags only
.endmacro

.segment "CODE"
reset:
        ldx     #0
        stx     sum
        ldx     #10
loop:
        jsr     addtwo
        look
        dex
        bne     loop            ; taken 9 times, not taken once
        look
        lda     sum
        cmp     #20
        bne     bad             ; never taken
        jmp     success
bad:
        beq     bad             ; never reached
        jmp     fail_sum

.proc addtwo
        inc     sum
        inc     sum
        rts
.endproc

vectors reset, reset, reset
