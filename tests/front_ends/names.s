; helper for names.c: a loop whose labels live in the scope inner, so that
; they are named inner::loop and inner::done.

        .export _helper

        .code

_helper:
        .scope  inner
        ldx     #3
loop:   dex
        bne     loop
done:   rts
        .endscope
