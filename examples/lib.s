; Routines for quarvel-run --call, linked for $8000. multiply: A times X, the
; 16-bit product in result (low byte first), and in A (low) and X (high).
        .zeropage
factor: .res 1
bits:   .res 1

        .bss
result: .res 2

        .code
multiply:
        stx     factor
        sta     bits
        lda     #0              ; the high byte, built up as the product shifts right
        ldy     #8
loop:   lsr     bits            ; the multiplier's bits, lowest first
        bcc     next
        clc
        adc     factor
next:   ror     a
        ror     result          ; the low byte, shifted in from the high
        dey
        bne     loop
        sta     result+1
        tax
        lda     result
        rts
