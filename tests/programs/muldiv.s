; 16-bit multiplication and division through JSR/RTS.
;
; mul16 forms the 32-bit product of two 16-bit numbers by shift and add; div16
; the 16-bit quotient and remainder by shift and subtract (a zero divisor gives
; quotient $FFFF and the dividend as remainder). Each operand pair below is
; checked against its known result, and the stack must be balanced afterwards.
;
; Success: $F000. Failures:
;   $F010 0 * 0             $F020 1 * $FFFF         $F030 $FFFF * 1
;   $F040 $FFFF * $FFFF     $F050 $1234 * $5678     $F060 $0100 * $0100
;   $F070 $00FF * $00FF     $F080 $8000 * 2         $F090 3 * 0
;   $F0A0 $FFFF / 1         $F0B0 $FFFF / $FFFF     $F0C0 0 / 7
;   $F0D0 1000 / 7          $F0E0 $1234 / $0100     $F0F0 5 / 10
;   $F100 $FFFF / $10       $F110 $8000 / $8001     $F120 54321 / 123
;   $F130 $ABCD / $01FF     $F140 $1234 / 0
;   $F150 stack not balanced after the calls        $F160 an interrupt or BRK

.include "program.inc"

failure fail_mul_0_0,           $F010
failure fail_mul_1_ffff,        $F020
failure fail_mul_ffff_1,        $F030
failure fail_mul_ffff_ffff,     $F040
failure fail_mul_1234_5678,     $F050
failure fail_mul_100_100,       $F060
failure fail_mul_ff_ff,         $F070
failure fail_mul_8000_2,        $F080
failure fail_mul_3_0,           $F090
failure fail_div_ffff_1,        $F0A0
failure fail_div_ffff_ffff,     $F0B0
failure fail_div_0_7,           $F0C0
failure fail_div_1000_7,        $F0D0
failure fail_div_1234_100,      $F0E0
failure fail_div_5_10,          $F0F0
failure fail_div_ffff_10,       $F100
failure fail_div_8000_8001,     $F110
failure fail_div_54321_123,     $F120
failure fail_div_abcd_1ff,      $F130
failure fail_div_by_zero,       $F140
failure fail_stack,             $F150
failure fail_interrupt,         $F160

.segment "ZEROPAGE"
factor1:        .res 2          ; mul16: multiplicand, kept
factor2:        .res 2          ; mul16: multiplier, shifted out
product:        .res 4          ; mul16: the result, low byte first
dividend:       .res 2          ; div16: becomes the quotient
divisor:        .res 2
remainder:      .res 2

; Calls mul16 on two constants and compares the four bytes of the product.
.macro check_mul left, right, expected, trap
        lda     #<(left)
        sta     factor1
        lda     #>(left)
        sta     factor1+1
        lda     #<(right)
        sta     factor2
        lda     #>(right)
        sta     factor2+1
        jsr     mul16
        lda     product
        cmp     #<(expected)
        jne     trap
        lda     product+1
        cmp     #>(expected)
        jne     trap
        lda     product+2
        cmp     #^(expected)
        jne     trap
        lda     product+3
        cmp     #<((expected) >> 24)
        jne     trap
.endmacro

; Calls div16 on two constants and compares quotient and remainder.
.macro check_div left, right, quotient, rest, trap
        lda     #<(left)
        sta     dividend
        lda     #>(left)
        sta     dividend+1
        lda     #<(right)
        sta     divisor
        lda     #>(right)
        sta     divisor+1
        jsr     div16
        lda     dividend
        cmp     #<(quotient)
        jne     trap
        lda     dividend+1
        cmp     #>(quotient)
        jne     trap
        lda     remainder
        cmp     #<(rest)
        jne     trap
        lda     remainder+1
        cmp     #>(rest)
        jne     trap
.endmacro

.segment "CODE"
reset:
        ldx     #$FF
        txs
        cld

        check_mul 0,     0,     0,          fail_mul_0_0
        check_mul 1,     $FFFF, $FFFF,      fail_mul_1_ffff
        check_mul $FFFF, 1,     $FFFF,      fail_mul_ffff_1
        check_mul $FFFF, $FFFF, $FFFE0001,  fail_mul_ffff_ffff
        check_mul $1234, $5678, $06260060,  fail_mul_1234_5678
        check_mul $0100, $0100, $00010000,  fail_mul_100_100
        check_mul $00FF, $00FF, $0000FE01,  fail_mul_ff_ff
        check_mul $8000, 2,     $00010000,  fail_mul_8000_2
        check_mul 3,     0,     0,          fail_mul_3_0

        check_div $FFFF, 1,     $FFFF, 0,     fail_div_ffff_1
        check_div $FFFF, $FFFF, 1,     0,     fail_div_ffff_ffff
        check_div 0,     7,     0,     0,     fail_div_0_7
        check_div 1000,  7,     142,   6,     fail_div_1000_7
        check_div $1234, $0100, $0012, $0034, fail_div_1234_100
        check_div 5,     10,    0,     5,     fail_div_5_10
        check_div $FFFF, $0010, $0FFF, $000F, fail_div_ffff_10
        check_div $8000, $8001, 0,     $8000, fail_div_8000_8001
        check_div 54321, 123,   441,   78,    fail_div_54321_123
        check_div $ABCD, $01FF, $0056, $0023, fail_div_abcd_1ff ; borrow between the bytes
        check_div $1234, 0,     $FFFF, $1234, fail_div_by_zero

        tsx
        cpx     #$FF
        jne     fail_stack
        jmp     success

; product = factor1 * factor2. Each round shifts the next multiplier bit out and
; adds factor1 into the high half, then shifts the whole product right; after 16
; rounds the multiplier bits are gone and the product fills all 32 bits.
mul16:
        lda     #0
        sta     product+2
        sta     product+3
        ldx     #16
@round:
        lsr     factor2+1
        ror     factor2
        bcc     @shift          ; C clear here, so nothing is shifted in
        clc
        lda     product+2
        adc     factor1
        sta     product+2
        lda     product+3
        adc     factor1+1
        sta     product+3       ; the carry out becomes bit 31
@shift:
        ror     product+3
        ror     product+2
        ror     product+1
        ror     product
        dex
        bne     @round
        rts

; dividend, remainder = dividend / divisor, dividend % divisor. The dividend is
; shifted into the remainder a bit at a time; whenever the divisor fits, it is
; subtracted and the quotient bit shifted in at the bottom is set.
div16:
        lda     #0
        sta     remainder
        sta     remainder+1
        ldx     #16
@round:
        asl     dividend
        rol     dividend+1
        rol     remainder
        rol     remainder+1
        sec
        lda     remainder
        sbc     divisor
        tay
        lda     remainder+1
        sbc     divisor+1
        bcc     @next           ; borrow: the divisor does not fit
        sta     remainder+1
        sty     remainder
        inc     dividend
@next:
        dex
        bne     @round
        rts

vectors fail_interrupt, reset, fail_interrupt
