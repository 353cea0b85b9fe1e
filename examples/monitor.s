; A small monitor for quarvel-run's console devices, an 8 KiB ROM image for
; $E000 to $FFFF. It reads one command a line: four hex digits print the byte at
; that address ("E000: A2"), "q" or the end of the input ends the run with
; status 0, anything else prints "?".
PUTCHAR = $F001
GETCHAR = $F004                 ; $00 once the input has ended
EXIT    = $F00F

        .zeropage
pointer: .res 2                 ; the address a command names

        .bss
line:   .res 4                  ; a command's first four characters

        .code
reset:  ldx     #$FF
        txs
        cld
prompt: lda     #'>'
        jsr     putc
        lda     #' '
        jsr     putc
        ldy     #0              ; the line's length: its first four kept
read:   lda     GETCHAR
        beq     quit
        cmp     #$0A
        beq     command
        cpy     #4
        bcs     count
        sta     line,y
count:  cpy     #$FF            ; a longer line stays longer than any command
        beq     read
        iny
        bne     read
command:
        cpy     #1
        bne     address
        lda     line
        cmp     #'q'
        beq     quit
address:
        cpy     #4
        bne     what
        ldx     #0              ; line[0..1] the high byte, line[2..3] the low
        jsr     hexByte
        bcs     what
        sta     pointer+1
        ldx     #2
        jsr     hexByte
        bcs     what
        sta     pointer
        lda     pointer+1
        jsr     putHex
        lda     pointer
        jsr     putHex
        lda     #':'
        jsr     putc
        lda     #' '
        jsr     putc
        ldy     #0
        lda     (pointer),y
        jsr     putHex
        jmp     newline
what:   lda     #'?'
        jsr     putc
newline:
        lda     #$0A
        jsr     putc
        jmp     prompt
quit:   lda     #$0A            ; the prompt's line ends
        jsr     putc
        lda     #0
        sta     EXIT
halt:   jmp     halt

; The byte of the two hex digits at line+X in A, C clear; C set if one is not hex.
hexByte:
        lda     line,x
        jsr     hexDigit
        bcs     done
        asl     a
        asl     a
        asl     a
        asl     a
        sta     pointer         ; for a moment: the caller stores the result after
        lda     line+1,x
        jsr     hexDigit
        bcs     done
        ora     pointer
done:   rts

; The value of the hex digit in A (either case), C clear; C set if it is none.
hexDigit:
        cmp     #'0'
        bcc     none
        cmp     #'9'+1
        bcc     decimal
        and     #$DF            ; a small letter as a capital
        cmp     #'A'
        bcc     none
        cmp     #'F'+1
        bcs     none
        sbc     #'A'-11         ; C clear: A - 'A' + 10
        clc
        rts
decimal:
        sbc     #'0'-1          ; C clear: A - '0'
        clc
        rts
none:   sec
        rts

; A as two hex digits.
putHex: pha
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        jsr     putDigit
        pla
        and     #$0F
putDigit:
        cmp     #10
        bcc     :+
        adc     #'A'-10-1       ; C set: A + 'A' - 10
        bne     putc
:       adc     #'0'            ; C clear
putc:   sta     PUTCHAR
        rts

        .segment "VECTORS"
        .word   reset, reset, reset     ; NMI, reset, IRQ
