; twice and plus for mixed.c, in assembler: twice(x) in A/X; plus(a, b) with a
; on the C stack, b in A/X, as cc65 passes them.

        .export _twice, _plus
        .import incsp2
        .importzp sp, tmp1

        .code

_twice: stx     tmp1
        asl     a
        rol     tmp1
        ldx     tmp1
        rts

_plus:  ldy     #0
        clc
        adc     (sp),y
        pha
        txa
        iny
        adc     (sp),y
        tax
        pla
        jmp     incsp2
