; Two routines with a label of one name, `done`, each in its own scope: a run
; tells them apart by their scopes, as `one::done` and `two::done`. Each counts
; its calls; after reset calls one once and two twice, the counts are checked.
; two also calls its own `done`, an entry inside it, while it runs.
;
; Success: $F000. Failures:
;   $F010 one's count is not 1   $F020 two's count is not 2

.include "program.inc"

failure fail_one,               $F010
failure fail_two,               $F020

.segment "ZEROPAGE"
ones:   .res 1
twos:   .res 1

.segment "CODE"
reset:
        ldx     #$FF
        txs
        lda     #0
        sta     ones
        sta     twos
        jsr     one
        jsr     two
        jsr     two
        lda     ones
        cmp     #1
        jne     fail_one
        lda     twos
        cmp     #2
        jne     fail_two
        jmp     success

.proc one
        inc     ones
done:   rts
.endproc

.proc two
        inc     twos
        jsr     done            ; an entry inside two, called while two runs
        nop
done:   rts
.endproc

vectors reset, reset, reset
