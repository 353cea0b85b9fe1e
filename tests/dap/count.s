; The debug adapter's assembler program, run by dap.test.mjs from reset with its
; label file and the console devices:
;
;   $E000  putchar      $E002  exit
;
; It counts `counter` from 0 to 5, each step by the subroutine bump (which leaves
; the count in X), prints "ok" and a newline by print, and exits with status 7.
; A zero at `spare` is for the tests to write to.

.include "program.inc"

putchar         = $E000
exit            = $E002

.segment "ZEROPAGE"
counter:        .res 1
spare:          .res 1

.segment "CODE"
reset:
        ldx     #$FF
        txs
        lda     #0
        sta     counter
loop:
        jsr     bump
        lda     counter
        cmp     #5
        bne     loop
        jsr     print
        lda     #7
        sta     exit
halt:
        jmp     halt

bump:
        inc     counter
        ldx     counter
        rts

print:
        ldy     #0
@next:
        lda     text,y
        beq     @done
        sta     putchar
        iny
        bne     @next
@done:
        rts

.segment "RODATA"
text:   .byte   "ok", 10, 0

        vectors halt, reset, halt
