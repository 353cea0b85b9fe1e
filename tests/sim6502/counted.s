; main in assembler with known counts, for coverage and profiles: the loop body
; (line 14, INC count) runs 10 times and its BNE (line 16) is taken 9 times and
; not taken once; twice is called twice. Returns 0 when count is 14, 1 if not.

        .export _main

        .bss
count:  .res    1

        .code

_main:
        ldx     #10
loop:   inc     count
        dex
        bne     loop
        jsr     twice
        jsr     twice
        lda     count
        cmp     #14
        bne     wrong
        lda     #0
        tax
        rts
wrong:  lda     #1
        ldx     #0
        rts

twice:  inc     count
        inc     count
        rts
