; Decimal mode: ADC and SBC work on two BCD digits, the compares stay binary.
;
; First CMP, CPX and CPY with D set are swept over every pair of bytes and must
; give the N, Z and C of the binary subtraction (SBC with D clear). Then ADC #1
; counts from 00 to 99 in decimal, each step checked against the next BCD
; number worked out with INC, and wraps from 99 to 00 with carry; on the NMOS
; part Z of that wrap comes from the binary sum $9A, so it stays clear. Then
; BCD additions and subtractions with carry and borrow, in one and two bytes.
; D is cleared before the end.
;
; Success: $F000. Failures:
;   $F010 CMP with D set     $F020 CPX with D set     $F030 CPY with D set
;   $F040 counting: carry before 99                   $F050 counting: wrong number
;   $F060 99 + 1 is not 00   $F070 99 + 1 without carry
;   $F080 99 + 1 set Z (it comes from the binary sum)
;   $F090 12 + 34            $F0A0 12 + 34 + carry    $F0B0 58 + 46
;   $F0C0 99 + 99 + carry    $F0D0 09 + 01            $F0E0 50 + 50
;   $F0F0 46 - 12            $F100 40 - 13            $F110 12 - 21
;   $F120 00 - 01            $F130 50 - 25 - borrow   $F140 00 - 00 - borrow
;   $F150 1999 + 0001        $F160 4567 + 5433        $F170 2000 - 0001
;   $F180 0000 - 0001        $F190 an interrupt or BRK

.include "program.inc"

failure fail_cmp,               $F010
failure fail_cpx,               $F020
failure fail_cpy,               $F030
failure fail_count_carry,       $F040
failure fail_count_value,       $F050
failure fail_wrap_value,        $F060
failure fail_wrap_carry,        $F070
failure fail_wrap_zero,         $F080
failure fail_add_12_34,         $F090
failure fail_add_12_34_c,       $F0A0
failure fail_add_58_46,         $F0B0
failure fail_add_99_99_c,       $F0C0
failure fail_add_09_01,         $F0D0
failure fail_add_50_50,         $F0E0
failure fail_sub_46_12,         $F0F0
failure fail_sub_40_13,         $F100
failure fail_sub_12_21,         $F110
failure fail_sub_00_01,         $F120
failure fail_sub_50_25_b,       $F130
failure fail_sub_00_00_b,       $F140
failure fail_add_1999_0001,     $F150
failure fail_add_4567_5433,     $F160
failure fail_sub_2000_0001,     $F170
failure fail_sub_0000_0001,     $F180
failure fail_interrupt,         $F190

flagsNZC = flagN | flagZ | flagC  ; the flags a compare sets

.segment "ZEROPAGE"
left:           .res 1          ; the sweep's operands
right:          .res 1
reference:      .res 1          ; N, Z and C of the binary subtraction
seenCMP:        .res 1
seenCPX:        .res 1
seenCPY:        .res 1
counter:        .res 1          ; counted with ADC in decimal mode
expected:       .res 1          ; the same count, worked out in binary
result:         .res 2

; Sets C to `carry`.
.macro set_carry carry
        .if carry
        sec
        .else
        clc
        .endif
.endmacro

; Fails to trap unless C is `carry`; changes no flag.
.macro check_carry carry, trap
        .if carry
        jcc     trap
        .else
        jcs     trap
        .endif
.endmacro

; One decimal ADC or SBC (`op`) of two BCD bytes with carry in; checks A and C.
.macro check_bcd op, left, right, carry_in, expected, carry_out, trap
        set_carry carry_in
        lda     #left
        op      #right
        check_carry carry_out, trap
        cmp     #expected
        jne     trap
.endmacro

; The same for two-byte BCD numbers, low byte first.
.macro check_bcd16 op, carry_in, left, right, expected, carry_out, trap
        set_carry carry_in
        lda     #<left
        op      #<right
        sta     result
        lda     #>left
        op      #>right
        sta     result+1
        check_carry carry_out, trap
        lda     result
        cmp     #<expected
        jne     trap
        lda     result+1
        cmp     #>expected
        jne     trap
.endmacro

; Keeps N, Z and C of the last compare in `into`, with D still set.
.macro keep_flags into
        php
        pla
        and     #flagsNZC
        sta     into
.endmacro

.segment "CODE"
reset:
        ldx     #$FF
        txs
        cld

; The compares with D set against the binary subtraction, for all 65536 pairs.
        lda     #0
        sta     left
        sta     right
@pair:
        cld
        sec
        lda     left
        sbc     right
        keep_flags reference
        sed
        lda     left
        cmp     right
        keep_flags seenCMP
        ldx     left
        cpx     right
        keep_flags seenCPX
        ldy     left
        cpy     right
        keep_flags seenCPY
        cld                     ; compare the flags in binary
        lda     seenCMP
        cmp     reference
        jne     fail_cmp
        lda     seenCPX
        cmp     reference
        jne     fail_cpx
        lda     seenCPY
        cmp     reference
        jne     fail_cpy
        inc     right
        bne     @pair
        inc     left
        bne     @pair

; Counting from 00 to 99 with ADC #1, then the wrap.
        sed
        lda     #0
        sta     counter
        sta     expected
        ldx     #99
@count:
        lda     expected        ; expected + 1 in BCD, by INC (which D leaves alone)
        and     #$0F
        cmp     #9
        bne     @digit
        lda     expected
        ora     #$0F            ; x9 becomes xF, so INC carries into the tens
        sta     expected
@digit:
        inc     expected
        clc
        lda     counter
        adc     #1
        sta     counter
        jcs     fail_count_carry
        cmp     expected
        jne     fail_count_value
        dex
        bne     @count

        clc
        lda     counter         ; 99
        adc     #1
        jeq     fail_wrap_zero
        jcc     fail_wrap_carry
        cmp     #$00
        jne     fail_wrap_value

;                     left  right  C  result  C
        check_bcd adc, $12, $34,   0, $46,    0, fail_add_12_34
        check_bcd adc, $12, $34,   1, $47,    0, fail_add_12_34_c
        check_bcd adc, $58, $46,   0, $04,    1, fail_add_58_46
        check_bcd adc, $99, $99,   1, $99,    1, fail_add_99_99_c
        check_bcd adc, $09, $01,   0, $10,    0, fail_add_09_01
        check_bcd adc, $50, $50,   0, $00,    1, fail_add_50_50
        check_bcd sbc, $46, $12,   1, $34,    1, fail_sub_46_12
        check_bcd sbc, $40, $13,   1, $27,    1, fail_sub_40_13
        check_bcd sbc, $12, $21,   1, $91,    0, fail_sub_12_21
        check_bcd sbc, $00, $01,   1, $99,    0, fail_sub_00_01
        check_bcd sbc, $50, $25,   0, $24,    1, fail_sub_50_25_b
        check_bcd sbc, $00, $00,   0, $99,    0, fail_sub_00_00_b

;                       C  left   right  result  C
        check_bcd16 adc, 0, $1999, $0001, $2000,  0, fail_add_1999_0001
        check_bcd16 adc, 0, $4567, $5433, $0000,  1, fail_add_4567_5433
        check_bcd16 sbc, 1, $2000, $0001, $1999,  1, fail_sub_2000_0001
        check_bcd16 sbc, 1, $0000, $0001, $9999,  0, fail_sub_0000_0001

        cld
        jmp     success

vectors fail_interrupt, reset, fail_interrupt
