; A terminal program for quarvel-run's console devices, run by the quarvel-run
; tests (run_e2e_gtest.cpp) with its label file:
;
;   $E000  putchar: a write prints the byte
;   $E001  getchar: a read takes the next byte of input, $00 once it has ended
;   $E002  exit: a write ends the run with the byte as the status
;
; The program prints each line of its input in capitals after "> ", then the
; number of lines read as two hex digits and a newline, and exits with that
; number as its status. A line is counted at its newline, or at the end of the
; input when text is left without one (which is then given its newline).
;
; Its routines take their argument in A and are called on their own by the
; tests: upper returns A in capitals, and print_hex prints A as two hex digits.

.include "program.inc"

putchar         = $E000
getchar         = $E001
exit            = $E002

.segment "ZEROPAGE"
lines:          .res 1          ; lines read
atStart:        .res 1          ; nonzero at the start of a line

.segment "CODE"
reset:
        ldx     #$FF
        txs
        cld
        lda     #0
        sta     lines
        lda     #1
        sta     atStart
next:
        lda     getchar
        beq     ended
        ldx     atStart
        beq     inLine
        pha
        lda     #'>'
        sta     putchar
        lda     #' '
        sta     putchar
        pla
        ldx     #0
        stx     atStart
inLine:
        jsr     upper
        sta     putchar
        cmp     #$0A
        bne     next
        inc     lines
        inc     atStart
        jmp     next
ended:
        lda     atStart         ; text left without its newline
        bne     count
        lda     #$0A
        sta     putchar
        inc     lines
count:
        lda     lines
        jsr     print_hex
        lda     #$0A
        sta     putchar
        lda     lines
        sta     exit
done:
        jmp     done            ; not reached: the write to exit ends the run

; A with "a" to "z" made capitals; everything else as it was.
upper:
        cmp     #'a'
        bcc     @keep
        cmp     #'z' + 1
        bcs     @keep
        and     #$DF
@keep:
        rts

; Prints A as two hex digits; keeps A.
print_hex:
        pha
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        jsr     print_digit
        pla
        pha
        and     #$0F
        jsr     print_digit
        pla
        rts

print_digit:
        cmp     #10
        bcc     @decimal
        adc     #'A' - 10 - 1   ; carry is set
        sta     putchar
        rts
@decimal:
        adc     #'0'            ; carry is clear
        sta     putchar
        rts

irq:
nmi:
        jmp     nmi             ; no interrupt is raised: one that comes stops here

vectors nmi, reset, irq
