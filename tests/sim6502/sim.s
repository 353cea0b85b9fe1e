; main in assembler: writes a line to standard output and one to standard
; error with the library's write, and returns 42 when each write returned its
; count, 1 when one did not.

        .export _main
        .import _write, pushax
        .importzp ptr1

        .code

_main:  lda     #<toOutput
        ldx     #>toOutput
        ldy     #1
        jsr     writeLine
        bne     failed
        lda     #<toError
        ldx     #>toError
        ldy     #2
        jsr     writeLine
        bne     failed
        lda     #42
        ldx     #0
        rts
failed: lda     #1
        ldx     #0
        rts

; write(Y, text, length) for the line at A/X: its length byte, then its text.
; Z is set when write returned the length.
writeLine:
        sta     ptr1
        stx     ptr1+1
        ldx     #0
        tya
        jsr     pushax                  ; the descriptor
        lda     ptr1
        ldx     ptr1+1
        clc
        adc     #1
        bcc     :+
        inx
:       jsr     pushax                  ; the text
        ldy     #0
        lda     (ptr1),y
        sta     length
        ldx     #0
        jsr     _write                  ; the count in A/X
        cpx     #0
        bne     :+
        cmp     length
:       rts

        .rodata

toOutput:
        .byte   toOutputEnd - toOutput - 1, "sim.s to standard output", 10
toOutputEnd:
toError:
        .byte   toErrorEnd - toError - 1, "sim.s to standard error", 10
toErrorEnd:

        .bss

length: .res    1
