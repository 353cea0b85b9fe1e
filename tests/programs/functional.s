; Every documented instruction in every addressing mode it has, with its result
; and flags checked; repeated, it is also the benchmark's whole-instruction-set
; workload.
;
; Each check sets A (or X, Y, a memory cell) and P, runs one instruction and
; compares the result and P, pushed by PHP, against the byte worked out by hand
; (PHP pushes B and bit 5 set; the program runs with I set and D clear but
; where a check says otherwise). The flags a check starts from are the opposite
; of the ones it expects wherever they can be, so that an instruction which
; leaves a flag alone is caught. Reads go through the 16 bytes of zpT (page
; zero) and absT (whose second half lies in the next page, so abs,X, abs,Y and
; (zp),Y cross a page); each load, logic, compare and arithmetic instruction
; is run in all its modes. ADC and SBC also run with D set on valid BCD
; digits, checking A, C and Z (Z comes from the binary sum on the NMOS 6502).
; Branches are each taken and not taken, forwards and backwards. JMP ($xxFF)
; takes its high byte from $xx00; the (zp,X) and (zp),Y pointers wrap inside
; page zero, a pointer at $FF taking its high byte from $00 (that check lends
; $00, the low byte of `passes`, for a moment); zp,X and zp,Y wrap inside page
; zero, abs,X and (zp),Y wrap at $FFFF to $0000. JSR pushes its address + 2,
; BRK its address + 2 and P with B and bit 5 set (I then set, D kept), RTI
; restores P and the PC without adding 1.
;
; The word `passes` at $0000 says how many passes run (1 in the image, or PASSES
; when assembled with -D PASSES=n; 0 for 65536), so a benchmark can make the run
; as long as it likes.
;
; Success: $F000. Failures:
;   $F010 BCC or BCS             $F020 BNE or BEQ
;   $F030 BPL or BMI             $F040 BVC or BVS
;   $F050 CLC SEC CLI SEI CLV CLD SED
;   $F060 NOP changed something  $F070 LDA
;   $F080 LDX                    $F090 LDY
;   $F0A0 STA                    $F0B0 STX
;   $F0C0 STY                    $F0D0 TAX TAY TXA TYA
;   $F0E0 TSX or TXS             $F0F0 INC
;   $F100 DEC                    $F110 INX or INY
;   $F120 DEX or DEY             $F130 ASL
;   $F140 LSR                    $F150 ROL
;   $F160 ROR                    $F170 AND
;   $F180 ORA                    $F190 EOR
;   $F1A0 BIT                    $F1B0 CMP
;   $F1C0 CPX                    $F1D0 CPY
;   $F1E0 ADC, binary            $F1F0 SBC, binary
;   $F200 ADC, decimal (or binary again after CLD)
;   $F210 SBC, decimal           $F220 JMP abs
;   $F230 JMP (ind)              $F240 JMP ($xxFF) read its high byte from the next page
;   $F250 JSR or RTS: return address, SP or flags
;   $F260 PHA or PLA             $F270 PHP or PLP
;   $F280 BRK handler not run exactly once
;   $F290 BRK pushed a return address other than BRK + 2
;   $F2A0 SP in the BRK handler not 3 lower
;   $F2B0 BRK pushed P other than the flags with B and bit 5 set
;   $F2C0 flags in the BRK handler (I set, the rest as before)
;   $F2D0 RTI: flags or SP after it
;   $F2E0 zp,X not wrapping in page zero
;   $F2F0 zp,Y not wrapping in page zero
;   $F300 (zp,X): the pointer address not wrapping, or a pointer at $FF
;   $F310 (zp),Y: a pointer at $FF
;   $F320 abs,X or (zp),Y not wrapping at $FFFF
;   $F330 an IRQ, or a BRK outside its check
;   $F340 an NMI

.include "program.inc"

failure fail_bcc_bcs,           $F010
failure fail_bne_beq,           $F020
failure fail_bpl_bmi,           $F030
failure fail_bvc_bvs,           $F040
failure fail_flags,             $F050
failure fail_nop,               $F060
failure fail_lda,               $F070
failure fail_ldx,               $F080
failure fail_ldy,               $F090
failure fail_sta,               $F0A0
failure fail_stx,               $F0B0
failure fail_sty,               $F0C0
failure fail_transfer,          $F0D0
failure fail_stack_transfer,    $F0E0
failure fail_inc,               $F0F0
failure fail_dec,               $F100
failure fail_inx_iny,           $F110
failure fail_dex_dey,           $F120
failure fail_asl,               $F130
failure fail_lsr,               $F140
failure fail_rol,               $F150
failure fail_ror,               $F160
failure fail_and,               $F170
failure fail_ora,               $F180
failure fail_eor,               $F190
failure fail_bit,               $F1A0
failure fail_cmp,               $F1B0
failure fail_cpx,               $F1C0
failure fail_cpy,               $F1D0
failure fail_adc,               $F1E0
failure fail_sbc,               $F1F0
failure fail_adc_decimal,       $F200
failure fail_sbc_decimal,       $F210
failure fail_jmp,               $F220
failure fail_jmp_ind,           $F230
failure fail_jmp_wrap,          $F240
failure fail_jsr_rts,           $F250
failure fail_pha_pla,           $F260
failure fail_php_plp,           $F270
failure fail_brk_count,         $F280
failure fail_brk_return,        $F290
failure fail_brk_sp,            $F2A0
failure fail_brk_pushed_p,      $F2B0
failure fail_brk_inside_p,      $F2C0
failure fail_rti,               $F2D0
failure fail_wrap_zpx,          $F2E0
failure fail_wrap_zpy,          $F2F0
failure fail_wrap_indx,         $F300
failure fail_wrap_indy,         $F310
failure fail_wrap_ffff,         $F320
failure fail_interrupt,         $F330
failure fail_nmi,               $F340

flagsNVZC = flagN | flagV | flagZ | flagC

; The 16 bytes of zpT and absT; iXX is the index of the byte $XX.
.macro table_bytes
        .byte   $00, $01, $80, $FF, $7F, $40, $C0, $55
        .byte   $AA, $0F, $F0, $33, $02, $81, $3C, $C3
.endmacro
i00 = 0
i01 = 1
i80 = 2
iFF = 3
i7F = 4
i40 = 5
iC0 = 6
i55 = 7
iAA = 8                         ; from here on, absT + i is in the page after absT
i0F = 9
iF0 = 10
i33 = 11
i02 = 12
i81 = 13
i3C = 14
iC3 = 15

.segment "ZEROPAGE"
.ifndef PASSES
PASSES = 1
.endif
passes:         .word PASSES    ; passes to run, 0 for 65536
zw:             .res 4          ; written by the store and read-modify-write checks
seenP:          .res 1          ; what jsrTarget and the BRK handler find
seenSP:         .res 1
seenPushedP:    .res 1
seenReturn:     .res 2
brkArmed:       .res 1          ; nonzero while a BRK is expected
brkCalls:       .res 1          ; times the BRK handler ran
                .res $10 - (* - passes)
zpT:            table_bytes
ptrT:                           ; ptrT + 2 * i points at absT + i
        .repeat 16, i
                .word   absT + i
        .endrepeat
ptrAbsT:        .word absT      ; the (zp),Y base for reads
ptrW:           .word awCross   ; the (zp),Y base for a store
wptrs:          .word aw + 5, aw + 6   ; the (zp,X) pointers for a store
ptrFFF0:        .word $FFF0     ; (zp),Y past $FFFF
                .res $FF - (* - passes)
zpFF:           .byte <wrapCells   ; a pointer at $FF: its high byte is at $00
.assert passes = $0000, lderror, "passes must stay at $0000"
.assert zpT = $0010, lderror, "zpT must be at $0010"
.assert zpFF = $00FF, lderror, "zpFF must be at $00FF"

.segment "BSS"
aw:             .res 8          ; written by the store and read-modify-write checks
wrapCells:      .res 2          ; reached through the pointer at $FF
                .res $F8 - 10
awCross:        .res 16         ; from $xxF8: awCross + 8 and on are in the next page
wrapCellsWrong: .res 2          ; the cells a pointer at $FF would reach with its high byte from $0100
.assert aw = $0200, lderror, "aw must be at $0200"
.assert <awCross = $F8, lderror, "awCross must start at $xxF8"
.assert wrapCellsWrong = wrapCells + $100, lderror, "wrapCellsWrong must be one page above wrapCells"

; P = `flags`, with I set; A is lost.
.macro set_p flags
        lda     #(flags) | flagI
        pha
        plp
.endmacro

; A = `value` and P = `flags`, with I set.
.macro set_ap value, flags
        lda     #(flags) | flagI
        pha
        lda     #value
        plp
.endmacro

; The byte PHP pushes when P holds `flags` and I.
.define pushed(flags) ((flags) | flagI | flagB | flagBit5)

; Fails to trap unless P is `flags` with I set; A is lost.
.macro check_p flags, trap
        php
        pla
        cmp     #pushed(flags)
        jne     trap
.endmacro

; Fails to trap unless A is `value` and P is `flags` with I set; A is lost.
.macro check_a value, flags, trap
        php
        cmp     #value
        jne     trap
        pla
        cmp     #pushed(flags)
        jne     trap
.endmacro

; The same for X.
.macro check_x value, flags, trap
        php
        cpx     #value
        jne     trap
        pla
        cmp     #pushed(flags)
        jne     trap
.endmacro

; The same for Y.
.macro check_y value, flags, trap
        php
        cpy     #value
        jne     trap
        pla
        cmp     #pushed(flags)
        jne     trap
.endmacro

; The same for the byte at `address`.
.macro check_m address, value, flags, trap
        php
        lda     address
        cmp     #value
        jne     trap
        pla
        cmp     #pushed(flags)
        jne     trap
.endmacro

; With D set: fails to trap unless A is `value` and Z and C are those of `flags`
; (D still set); A is lost.
.macro check_decimal value, flags, trap
        php
        cmp     #value
        jne     trap
        pla
        and     #flagD | flagZ | flagC
        cmp     #(flags) | flagD
        jne     trap
.endmacro

; The branch `ifset` on `flag` and its opposite `ifclear`: with only `flag` set,
; then with every flag but `flag` set, each is taken and not taken, backwards
; and forwards.
.macro check_branches ifset, ifclear, flag, trap
        .local  bad, landSet, testSet, contSet, badSet, okSet
        .local  landClear, testClear, contClear, badClear, okClear
        set_p   flag
        jmp     testSet
bad:    jmp     trap
landSet:
        jmp     contSet
testSet:
        ifclear bad             ; not taken, backwards
        ifset   landSet         ; taken, backwards
        jmp     trap
contSet:
        ifclear badSet          ; not taken, forwards
        ifset   okSet           ; taken, forwards
badSet: jmp     trap
okSet:
        set_p   flagsNVZC & ~(flag)
        jmp     testClear
landClear:
        jmp     contClear
testClear:
        ifset   bad
        ifclear landClear
        jmp     trap
contClear:
        ifset   badClear
        ifclear okClear
badClear:
        jmp     trap
okClear:
.endmacro

.segment "CODE"
reset:
        ldx     #$FF
        txs
        cld
        sei                     ; reset set I already; the checks expect it

pass:
; Branches.
        check_branches bcs, bcc, flagC, fail_bcc_bcs
        check_branches beq, bne, flagZ, fail_bne_beq
        check_branches bmi, bpl, flagN, fail_bpl_bmi
        check_branches bvs, bvc, flagV, fail_bvc_bvs

; The flag instructions.
        set_p   0
        sec
        check_p flagC, fail_flags
        set_p   flagsNVZC
        clc
        check_p flagN | flagV | flagZ, fail_flags
        set_p   flagsNVZC
        clv
        check_p flagN | flagZ | flagC, fail_flags
        set_p   flagN | flagZ
        sed
        check_p flagN | flagZ | flagD, fail_flags
        set_p   flagN | flagZ | flagD
        cld
        check_p flagN | flagZ, fail_flags
        set_p   flagV | flagC
        cli
        php                     ; I clear
        sei
        php                     ; I set again
        pla
        cmp     #flagV | flagC | flagI | flagB | flagBit5
        jne     fail_flags
        pla
        cmp     #flagV | flagC | flagB | flagBit5
        jne     fail_flags

; NOP.
        ldx     #$11
        ldy     #$22
        set_ap  $33, flagN | flagV | flagC
        nop
        check_a $33, flagN | flagV | flagC, fail_nop
        cpx     #$11
        jne     fail_nop
        cpy     #$22
        jne     fail_nop

; LDA.
        set_ap  $00, flagZ | flagC
        lda     #$80
        check_a $80, flagN | flagC, fail_lda
        set_ap  $FF, flagN | flagV
        lda     #$00
        check_a $00, flagZ | flagV, fail_lda
        set_ap  $00, flagN | flagZ | flagC
        lda     zpT + i01
        check_a $01, flagC, fail_lda
        ldx     #iFF
        set_ap  $00, flagZ | flagV
        lda     zpT,x
        check_a $FF, flagN | flagV, fail_lda
        set_ap  $FF, flagN | flagC
        lda     absT + i00
        check_a $00, flagZ | flagC, fail_lda
        ldx     #iC3
        set_ap  $00, flagZ
        lda     absT,x          ; across the page
        check_a $C3, flagN, fail_lda
        ldx     #i7F
        set_ap  $00, flagN | flagZ | flagV
        lda     absT,x
        check_a $7F, flagV, fail_lda
        ldy     #iAA
        set_ap  $00, flagZ | flagC
        lda     absT,y          ; across the page
        check_a $AA, flagN | flagC, fail_lda
        ldy     #i01
        set_ap  $00, flagN | flagZ
        lda     absT,y
        check_a $01, 0, fail_lda
        ldx     #2 * i80
        set_ap  $00, flagZ
        lda     (ptrT,x)
        check_a $80, flagN, fail_lda
        ldy     #i33
        set_ap  $00, flagsNVZC
        lda     (ptrAbsT),y     ; across the page
        check_a $33, flagV | flagC, fail_lda
        ldy     #i00
        set_ap  $FF, flagN
        lda     (ptrAbsT),y
        check_a $00, flagZ, fail_lda

; LDX.
        set_p   flagN | flagC
        ldx     #$00
        check_x $00, flagZ | flagC, fail_ldx
        set_p   flagZ
        ldx     #$81
        check_x $81, flagN, fail_ldx
        set_p   flagN | flagZ | flagV
        ldx     zpT + i40
        check_x $40, flagV, fail_ldx
        ldy     #iFF
        set_p   flagZ | flagC
        ldx     zpT,y
        check_x $FF, flagN | flagC, fail_ldx
        set_p   flagN
        ldx     absT + i00
        check_x $00, flagZ, fail_ldx
        ldy     #iF0
        set_p   flagZ | flagV
        ldx     absT,y          ; across the page
        check_x $F0, flagN | flagV, fail_ldx
        ldy     #i55
        set_p   flagN | flagZ | flagC
        ldx     absT,y
        check_x $55, flagC, fail_ldx

; LDY.
        set_p   flagZ
        ldy     #$FF
        check_y $FF, flagN, fail_ldy
        set_p   flagN | flagV
        ldy     #$00
        check_y $00, flagZ | flagV, fail_ldy
        set_p   flagZ | flagC
        ldy     zpT + i80
        check_y $80, flagN | flagC, fail_ldy
        ldx     #i01
        set_p   flagN | flagZ
        ldy     zpT,x
        check_y $01, 0, fail_ldy
        set_p   flagN | flagV | flagC
        ldy     absT + i7F
        check_y $7F, flagV | flagC, fail_ldy
        ldx     #i81
        set_p   flagZ
        ldy     absT,x          ; across the page
        check_y $81, flagN, fail_ldy
        ldx     #i00
        set_p   flagN | flagC
        ldy     absT,x
        check_y $00, flagZ | flagC, fail_ldy

; STA: each target first holds $EE; P must not change.
        lda     #$EE
        sta     zw
        set_ap  $11, flagsNVZC
        sta     zw
        check_m zw, $11, flagsNVZC, fail_sta
        lda     #$EE
        sta     zw + 1
        ldx     #1
        set_ap  $22, 0
        sta     zw,x
        check_m zw + 1, $22, 0, fail_sta
        lda     #$EE
        sta     aw
        set_ap  $33, flagZ | flagC
        sta     aw
        check_m aw, $33, flagZ | flagC, fail_sta
        lda     #$EE
        sta     awCross + $0C
        ldx     #$0C
        set_ap  $44, flagN | flagV
        sta     awCross,x       ; across the page
        check_m awCross + $0C, $44, flagN | flagV, fail_sta
        lda     #$EE
        sta     awCross + $0D
        ldy     #$0D
        set_ap  $55, flagN | flagZ
        sta     awCross,y       ; across the page
        check_m awCross + $0D, $55, flagN | flagZ, fail_sta
        lda     #$EE
        sta     aw + 6
        ldx     #2
        set_ap  $66, flagV | flagC
        sta     (wptrs,x)       ; the second pointer: aw + 6
        check_m aw + 6, $66, flagV | flagC, fail_sta
        lda     #$EE
        sta     awCross + $0E
        ldy     #$0E
        set_ap  $77, flagC
        sta     (ptrW),y        ; across the page
        check_m awCross + $0E, $77, flagC, fail_sta

; STX.
        lda     #$EE
        sta     zw
        ldx     #$81
        set_p   flagZ | flagC
        stx     zw
        check_m zw, $81, flagZ | flagC, fail_stx
        lda     #$EE
        sta     zw + 2
        ldy     #2
        ldx     #$00
        set_p   flagN | flagV
        stx     zw,y
        check_m zw + 2, $00, flagN | flagV, fail_stx
        lda     #$EE
        sta     aw + 3
        ldx     #$7E
        set_p   flagsNVZC
        stx     aw + 3
        check_m aw + 3, $7E, flagsNVZC, fail_stx

; STY.
        lda     #$EE
        sta     zw + 3
        ldy     #$C1
        set_p   flagZ
        sty     zw + 3
        check_m zw + 3, $C1, flagZ, fail_sty
        lda     #$EE
        sta     zw + 2
        ldx     #2
        ldy     #$01
        set_p   flagN | flagC
        sty     zw,x
        check_m zw + 2, $01, flagN | flagC, fail_sty
        lda     #$EE
        sta     aw + 4
        ldy     #$FF
        set_p   flagV | flagZ
        sty     aw + 4
        check_m aw + 4, $FF, flagV | flagZ, fail_sty

; TAX, TAY, TXA, TYA.
        ldx     #$00
        set_ap  $80, flagZ | flagC
        tax
        check_x $80, flagN | flagC, fail_transfer
        set_ap  $00, flagN | flagV
        tax
        check_x $00, flagZ | flagV, fail_transfer
        ldy     #$00
        set_ap  $7F, flagN | flagZ
        tay
        check_y $7F, 0, fail_transfer
        set_ap  $FE, flagZ | flagC
        tay
        check_y $FE, flagN | flagC, fail_transfer
        ldx     #$00
        set_ap  $55, flagN | flagC
        txa
        check_a $00, flagZ | flagC, fail_transfer
        ldx     #$C0
        set_ap  $00, flagZ | flagV
        txa
        check_a $C0, flagN | flagV, fail_transfer
        ldy     #$01
        set_ap  $00, flagN | flagZ | flagC
        tya
        check_a $01, flagC, fail_transfer
        ldy     #$90
        set_ap  $00, flagZ
        tya
        check_a $90, flagN, fail_transfer

; TSX and TXS; SP is $FF here, at the top level.
        set_p   flagZ
        tsx
        check_x $FF, flagN, fail_stack_transfer
        ldx     #$80
        set_p   flagN | flagC
        txs                     ; no flag changes
        check_p flagN | flagC, fail_stack_transfer
        ldx     #$00
        set_p   flagN | flagV
        tsx
        check_x $80, flagN | flagV, fail_stack_transfer
        ldx     #$7F
        txs
        ldx     #$00
        set_p   flagN | flagZ | flagC
        tsx
        check_x $7F, flagC, fail_stack_transfer
        ldx     #$00
        txs
        ldx     #$01            ; N and Z clear
        tsx                     ; SP $00: Z set; checked without the stack
        jne     fail_stack_transfer
        jmi     fail_stack_transfer
        cpx     #$00
        jne     fail_stack_transfer
        ldx     #$FF
        txs

; INC.
        lda     #$7F
        sta     zw
        set_p   flagZ | flagC
        inc     zw
        check_m zw, $80, flagN | flagC, fail_inc
        lda     #$FF
        sta     zw + 1
        ldx     #1
        set_p   flagN | flagV
        inc     zw,x
        check_m zw + 1, $00, flagZ | flagV, fail_inc
        lda     #$00
        sta     aw
        set_p   flagN | flagZ
        inc     aw
        check_m aw, $01, 0, fail_inc
        lda     #$FE
        sta     awCross + 9
        ldx     #9
        set_p   flagZ
        inc     awCross,x       ; across the page
        check_m awCross + 9, $FF, flagN, fail_inc

; DEC.
        lda     #$80
        sta     zw
        set_p   flagN | flagZ | flagC
        dec     zw
        check_m zw, $7F, flagC, fail_dec
        lda     #$01
        sta     zw + 3
        ldx     #3
        set_p   flagN
        dec     zw,x
        check_m zw + 3, $00, flagZ, fail_dec
        lda     #$00
        sta     aw + 1
        set_p   flagZ | flagV
        dec     aw + 1
        check_m aw + 1, $FF, flagN | flagV, fail_dec
        lda     #$81
        sta     awCross + $0A
        ldx     #$0A
        set_p   0
        dec     awCross,x       ; across the page
        check_m awCross + $0A, $80, flagN, fail_dec

; INX and INY.
        ldx     #$FF
        set_p   flagN | flagC
        inx
        check_x $00, flagZ | flagC, fail_inx_iny
        ldx     #$7F
        set_p   flagZ
        inx
        check_x $80, flagN, fail_inx_iny
        ldy     #$FF
        set_p   flagN
        iny
        check_y $00, flagZ, fail_inx_iny
        ldy     #$00
        set_p   flagN | flagZ | flagV
        iny
        check_y $01, flagV, fail_inx_iny

; DEX and DEY.
        ldx     #$00
        set_p   flagZ
        dex
        check_x $FF, flagN, fail_dex_dey
        ldx     #$01
        set_p   flagN | flagC
        dex
        check_x $00, flagZ | flagC, fail_dex_dey
        ldx     #$80
        set_p   flagN | flagZ
        dex
        check_x $7F, 0, fail_dex_dey
        ldy     #$00
        set_p   flagZ | flagV
        dey
        check_y $FF, flagN | flagV, fail_dex_dey
        ldy     #$01
        set_p   flagN
        dey
        check_y $00, flagZ, fail_dex_dey

; ASL: bit 7 to C, no carry in.
        set_ap  $81, flagZ
        asl     a
        check_a $02, flagC, fail_asl
        set_ap  $40, flagZ | flagC
        asl     a
        check_a $80, flagN, fail_asl
        lda     #$80
        sta     zw
        set_p   flagN
        asl     zw
        check_m zw, $00, flagZ | flagC, fail_asl
        lda     #$C1
        sta     zw + 2
        ldx     #2
        set_p   flagV
        asl     zw,x
        check_m zw + 2, $82, flagN | flagV | flagC, fail_asl
        lda     #$01
        sta     aw + 2
        set_p   flagN | flagZ | flagC
        asl     aw + 2
        check_m aw + 2, $02, 0, fail_asl
        lda     #$FF
        sta     awCross + $0B
        ldx     #$0B
        set_p   flagZ
        asl     awCross,x       ; across the page
        check_m awCross + $0B, $FE, flagN | flagC, fail_asl

; LSR: bit 0 to C, 0 into bit 7.
        set_ap  $01, flagN
        lsr     a
        check_a $00, flagZ | flagC, fail_lsr
        set_ap  $80, flagsNVZC
        lsr     a
        check_a $40, flagV, fail_lsr
        lda     #$FF
        sta     zw
        set_p   flagN | flagZ
        lsr     zw
        check_m zw, $7F, flagC, fail_lsr
        lda     #$02
        sta     zw + 1
        ldx     #1
        set_p   flagC
        lsr     zw,x
        check_m zw + 1, $01, 0, fail_lsr
        lda     #$81
        sta     aw + 3
        set_p   flagZ
        lsr     aw + 3
        check_m aw + 3, $40, flagC, fail_lsr
        lda     #$00
        sta     awCross + $0C
        ldx     #$0C
        set_p   flagN | flagC
        lsr     awCross,x       ; across the page
        check_m awCross + $0C, $00, flagZ, fail_lsr

; ROL: C into bit 0, bit 7 to C.
        set_ap  $80, flagN
        rol     a
        check_a $00, flagZ | flagC, fail_rol
        set_ap  $40, flagC
        rol     a
        check_a $81, flagN, fail_rol
        lda     #$FF
        sta     zw
        set_p   flagZ | flagC
        rol     zw
        check_m zw, $FF, flagN | flagC, fail_rol
        lda     #$01
        sta     zw + 3
        ldx     #3
        set_p   flagN | flagZ | flagV
        rol     zw,x
        check_m zw + 3, $02, flagV, fail_rol
        lda     #$7F
        sta     aw + 4
        set_p   flagC
        rol     aw + 4
        check_m aw + 4, $FF, flagN, fail_rol
        lda     #$00
        sta     awCross + $0D
        ldx     #$0D
        set_p   flagN | flagZ | flagC
        rol     awCross,x       ; across the page
        check_m awCross + $0D, $01, 0, fail_rol

; ROR: C into bit 7, bit 0 to C.
        set_ap  $01, flagN
        ror     a
        check_a $00, flagZ | flagC, fail_ror
        set_ap  $02, flagC
        ror     a
        check_a $81, flagN, fail_ror
        lda     #$FF
        sta     zw
        set_p   flagC
        ror     zw
        check_m zw, $FF, flagN | flagC, fail_ror
        lda     #$80
        sta     zw + 1
        ldx     #1
        set_p   flagN | flagZ | flagV
        ror     zw,x
        check_m zw + 1, $40, flagV, fail_ror
        lda     #$00
        sta     aw + 5
        set_p   flagZ | flagC
        ror     aw + 5
        check_m aw + 5, $80, flagN, fail_ror
        lda     #$01
        sta     awCross + $0E
        ldx     #$0E
        set_p   flagC
        ror     awCross,x       ; across the page
        check_m awCross + $0E, $80, flagN | flagC, fail_ror

; AND.
        set_ap  $F0, flagZ | flagC
        and     #$8F
        check_a $80, flagN | flagC, fail_and
        set_ap  $AA, flagN | flagV
        and     zpT + i55
        check_a $00, flagZ | flagV, fail_and
        ldx     #i7F
        set_ap  $FF, flagN | flagZ
        and     zpT,x
        check_a $7F, 0, fail_and
        set_ap  $C3, flagZ
        and     absT + iC0
        check_a $C0, flagN, fail_and
        ldx     #i0F
        set_ap  $3C, flagN | flagZ | flagC
        and     absT,x          ; across the page
        check_a $0C, flagC, fail_and
        ldy     #iF0
        set_ap  $0F, flagN
        and     absT,y          ; across the page
        check_a $00, flagZ, fail_and
        ldx     #2 * iFF
        set_ap  $81, flagZ | flagV
        and     (ptrT,x)
        check_a $81, flagN | flagV, fail_and
        ldy     #i3C
        set_ap  $C3, flagN | flagC
        and     (ptrAbsT),y     ; across the page
        check_a $00, flagZ | flagC, fail_and

; ORA.
        set_ap  $00, flagN
        ora     #$00
        check_a $00, flagZ, fail_ora
        set_ap  $01, flagZ | flagC
        ora     zpT + i80
        check_a $81, flagN | flagC, fail_ora
        ldx     #i40
        set_ap  $02, flagN | flagZ | flagV
        ora     zpT,x
        check_a $42, flagV, fail_ora
        set_ap  $0F, flagZ
        ora     absT + iF0
        check_a $FF, flagN, fail_ora
        ldx     #i33
        set_ap  $0C, flagN | flagZ
        ora     absT,x          ; across the page
        check_a $3F, 0, fail_ora
        ldy     #iAA
        set_ap  $55, flagC
        ora     absT,y          ; across the page
        check_a $FF, flagN | flagC, fail_ora
        ldx     #2 * i01
        set_ap  $00, flagN | flagZ | flagV
        ora     (ptrT,x)
        check_a $01, flagV, fail_ora
        ldy     #i02
        set_ap  $01, flagN | flagZ | flagC
        ora     (ptrAbsT),y     ; across the page
        check_a $03, flagC, fail_ora

; EOR.
        set_ap  $FF, flagN
        eor     #$FF
        check_a $00, flagZ, fail_eor
        set_ap  $0F, flagZ
        eor     zpT + iFF
        check_a $F0, flagN, fail_eor
        ldx     #i55
        set_ap  $FF, flagV | flagC
        eor     zpT,x
        check_a $AA, flagN | flagV | flagC, fail_eor
        set_ap  $33, flagN | flagC
        eor     absT + i33
        check_a $00, flagZ | flagC, fail_eor
        ldx     #iC3
        set_ap  $3C, flagZ
        eor     absT,x          ; across the page
        check_a $FF, flagN, fail_eor
        ldy     #i81
        set_ap  $80, flagN | flagZ
        eor     absT,y          ; across the page
        check_a $01, 0, fail_eor
        ldx     #2 * i40
        set_ap  $C0, flagZ | flagV
        eor     (ptrT,x)
        check_a $80, flagN | flagV, fail_eor
        ldy     #i01
        set_ap  $01, flagN
        eor     (ptrAbsT),y
        check_a $00, flagZ, fail_eor

; BIT: N and V from the operand, Z from A AND operand, A and C kept.
        set_ap  $01, flagC
        bit     zpT + iC0
        check_a $01, flagsNVZC, fail_bit
        set_ap  $FF, flagN | flagV | flagZ
        bit     zpT + i01
        check_a $FF, 0, fail_bit
        set_ap  $40, flagN | flagZ | flagC
        bit     absT + i40
        check_a $40, flagV | flagC, fail_bit
        set_ap  $0F, flagV
        bit     absT + i80
        check_a $0F, flagN | flagZ, fail_bit

; CMP: equal, less and greater; V kept.
        set_ap  $40, flagN | flagV
        cmp     #$40
        check_a $40, flagV | flagZ | flagC, fail_cmp
        set_ap  $40, flagZ | flagC
        cmp     #$41
        check_a $40, flagN, fail_cmp
        set_ap  $80, flagN | flagZ
        cmp     zpT + i01
        check_a $80, flagC, fail_cmp
        ldx     #iFF
        set_ap  $01, flagsNVZC
        cmp     zpT,x
        check_a $01, flagV, fail_cmp
        set_ap  $FF, flagZ
        cmp     absT + i7F
        check_a $FF, flagN | flagC, fail_cmp
        ldx     #iAA
        set_ap  $AA, flagN
        cmp     absT,x          ; across the page
        check_a $AA, flagZ | flagC, fail_cmp
        ldy     #i0F
        set_ap  $00, flagZ | flagC
        cmp     absT,y          ; across the page
        check_a $00, flagN, fail_cmp
        ldx     #2 * i80
        set_ap  $7F, flagV | flagC
        cmp     (ptrT,x)
        check_a $7F, flagN | flagV, fail_cmp
        ldy     #i3C
        set_ap  $C3, flagZ
        cmp     (ptrAbsT),y     ; across the page
        check_a $C3, flagN | flagC, fail_cmp

; CPX.
        ldx     #$10
        set_p   flagN
        cpx     #$10
        check_x $10, flagZ | flagC, fail_cpx
        set_p   flagV | flagZ | flagC
        cpx     zpT + i33
        check_x $10, flagN | flagV, fail_cpx
        ldx     #$F0
        set_p   flagZ
        cpx     absT + i0F
        check_x $F0, flagN | flagC, fail_cpx

; CPY.
        ldy     #$80
        set_p   flagN | flagZ
        cpy     #$7F
        check_y $80, flagC, fail_cpy
        ldy     #$02
        set_p   flagN | flagV
        cpy     zpT + i02
        check_y $02, flagV | flagZ | flagC, fail_cpy
        ldy     #$00
        set_p   flagZ | flagC
        cpy     absT + i01
        check_y $00, flagN, fail_cpy

; ADC, binary: carry in and out, overflow from both signs.
        set_ap  $01, flagN | flagZ | flagV
        adc     #$01
        check_a $02, 0, fail_adc
        set_ap  $01, flagC
        adc     #$01
        check_a $03, 0, fail_adc
        set_ap  $7F, flagZ
        adc     zpT + i01       ; 127 + 1 overflows
        check_a $80, flagN | flagV, fail_adc
        ldx     #iFF
        set_ap  $01, flagN | flagV
        adc     zpT,x
        check_a $00, flagZ | flagC, fail_adc
        set_ap  $80, flagN | flagZ
        adc     absT + iFF      ; -128 + -1 overflows
        check_a $7F, flagV | flagC, fail_adc
        ldx     #i81
        set_ap  $81, flagN | flagC
        adc     absT,x          ; across the page
        check_a $03, flagV | flagC, fail_adc
        ldy     #iF0
        set_ap  $0F, flagN | flagV | flagC
        adc     absT,y          ; across the page
        check_a $00, flagZ | flagC, fail_adc
        ldx     #2 * i55
        set_ap  $55, flagZ | flagC
        adc     (ptrT,x)
        check_a $AB, flagN | flagV, fail_adc
        ldy     #i33
        set_ap  $80, flagV | flagZ
        adc     (ptrAbsT),y     ; across the page
        check_a $B3, flagN, fail_adc

; SBC, binary: C clear is a borrow in.
        set_ap  $05, flagsNVZC
        sbc     #$03
        check_a $02, flagC, fail_sbc
        set_ap  $05, flagN | flagZ
        sbc     #$03
        check_a $01, flagC, fail_sbc
        set_ap  $00, flagZ | flagV | flagC
        sbc     zpT + i01
        check_a $FF, flagN, fail_sbc
        ldx     #i01
        set_ap  $80, flagN | flagZ | flagC
        sbc     zpT,x           ; -128 - 1 overflows
        check_a $7F, flagV | flagC, fail_sbc
        set_ap  $7F, flagZ | flagC
        sbc     absT + iFF      ; 127 - -1 overflows
        check_a $80, flagN | flagV, fail_sbc
        ldx     #i33
        set_ap  $33, flagN | flagV | flagC
        sbc     absT,x          ; across the page
        check_a $00, flagZ | flagC, fail_sbc
        ldy     #i02
        set_ap  $02, flagZ | flagV
        sbc     absT,y          ; across the page
        check_a $FF, flagN, fail_sbc
        ldx     #2 * i40
        set_ap  $C0, flagZ | flagV | flagC
        sbc     (ptrT,x)
        check_a $80, flagN | flagC, fail_sbc
        ldy     #iF0
        set_ap  $70, flagZ | flagC
        sbc     (ptrAbsT),y     ; across the page; 112 - -16 overflows
        check_a $80, flagN | flagV, fail_sbc

; ADC, decimal: A, C and Z (from the binary sum).
        set_ap  $12, flagD | flagZ
        adc     #$34
        check_decimal $46, 0, fail_adc_decimal
        set_ap  $58, flagD | flagC
        adc     #$46
        check_decimal $05, flagC, fail_adc_decimal
        set_ap  $99, flagD | flagZ
        adc     #$01            ; A 00, but the binary sum is $9A
        check_decimal $00, flagC, fail_adc_decimal
        set_ap  $99, flagD
        adc     #$67            ; the binary sum is $100
        check_decimal $66, flagZ | flagC, fail_adc_decimal
        set_ap  $00, flagD
        adc     #$00
        check_decimal $00, flagZ, fail_adc_decimal
        set_ap  $33, flagD | flagZ | flagC
        adc     zpT + i55
        check_decimal $89, 0, fail_adc_decimal

; SBC, decimal: A, C and Z (from the binary difference).
        set_ap  $46, flagD | flagZ | flagC
        sbc     #$12
        check_decimal $34, flagC, fail_sbc_decimal
        set_ap  $40, flagD | flagC
        sbc     #$13
        check_decimal $27, flagC, fail_sbc_decimal
        set_ap  $12, flagD | flagZ | flagC
        sbc     #$21
        check_decimal $91, 0, fail_sbc_decimal
        set_ap  $00, flagD | flagC
        sbc     #$01
        check_decimal $99, 0, fail_sbc_decimal
        set_ap  $50, flagD
        sbc     #$25
        check_decimal $24, flagC, fail_sbc_decimal
        set_ap  $25, flagD | flagC
        sbc     #$25
        check_decimal $00, flagZ | flagC, fail_sbc_decimal
        set_ap  $50, flagD | flagZ | flagC
        sbc     absT + i33
        check_decimal $17, flagC, fail_sbc_decimal

        cld                     ; binary again: 09 + 01 is $0A, not $10
        set_ap  $09, 0
        adc     #$01
        check_a $0A, 0, fail_adc_decimal

; JMP abs, JMP (ind) and JMP ($xxFF); none changes a flag.
        set_p   flagN | flagZ
        jmp     jmpTarget
        jmp     fail_jmp
jmpTarget:
        check_p flagN | flagZ, fail_jmp
        set_p   flagV | flagC
        jmp     (jmpPointer)
        jmp     fail_jmp_ind
jmpIndTarget:
        check_p flagV | flagC, fail_jmp_ind
        .byte   $6C             ; JMP (wrapPointer), as bytes: ca65 would warn
        .word   wrapPointer     ; about the pointer at $xxFF, the point here
        jmp     fail_jmp_ind
afterWrap:

; JSR and RTS: jsrTarget notes what it finds and sets V and Z.
        set_p   flagN | flagC
        jsr     jsrTarget
jsrReturn:
        php                     ; the flags jsrTarget left; skipping this breaks the SP check
        tsx
        cpx     #$FE
        jne     fail_jsr_rts
        pla
        cmp     #pushed(flagV | flagZ)
        jne     fail_jsr_rts
        lda     seenSP
        cmp     #$FD
        jne     fail_jsr_rts
        lda     seenReturn      ; JSR pushed the address of its last byte
        cmp     #<(jsrReturn - 1)
        jne     fail_jsr_rts
        lda     seenReturn + 1
        cmp     #>(jsrReturn - 1)
        jne     fail_jsr_rts
        lda     seenP
        cmp     #pushed(flagN | flagC)
        jne     fail_jsr_rts

; PHA and PLA.
        set_ap  $A5, flagZ | flagC
        pha
        check_a $A5, flagZ | flagC, fail_pha_pla
        tsx
        cpx     #$FE
        jne     fail_pha_pla
        lda     $01FF
        cmp     #$A5
        jne     fail_pha_pla
        lda     #$00
        pha
        set_ap  $FF, flagN | flagC
        pla
        check_a $00, flagZ | flagC, fail_pha_pla
        set_ap  $00, flagZ | flagV
        pla
        check_a $A5, flagN | flagV, fail_pha_pla
        tsx
        cpx     #$FF
        jne     fail_pha_pla

; PHP and PLP.
        set_p   flagN | flagZ
        php
        check_p flagN | flagZ, fail_php_plp   ; the first PHP left P alone
        pla
        cmp     #pushed(flagN | flagZ)
        jne     fail_php_plp
        lda     #$FF
        pha
        plp                     ; every flag, D and I included
        php
        pla
        cmp     #$FF
        jne     fail_php_plp
        lda     #$C3
        pha
        plp                     ; N V Z C; I and D clear
        php
        sei
        pla
        cmp     #$C3 | flagB | flagBit5
        jne     fail_php_plp
        tsx
        cpx     #$FF
        jne     fail_php_plp

; BRK and RTI, from I clear, so that BRK has to set it, and D set, which it keeps.
        lda     #0
        sta     brkCalls
        lda     #1
        sta     brkArmed
        lda     #flagN | flagV | flagD | flagZ
        pha
        plp
        brk
        sec                     ; skipped; run, it would set C
brkReturn:
        php                     ; the flags RTI brought back; skipping this breaks the SP check
        sei
        cld
        tsx
        cpx     #$FE
        jne     fail_rti
        lda     #0
        sta     brkArmed
        pla
        cmp     #flagN | flagV | flagD | flagZ | flagB | flagBit5
        jne     fail_rti
        lda     brkCalls
        cmp     #1
        jne     fail_brk_count
        lda     seenReturn
        cmp     #<brkReturn
        jne     fail_brk_return
        lda     seenReturn + 1
        cmp     #>brkReturn
        jne     fail_brk_return
        lda     seenSP
        cmp     #$FF - 3
        jne     fail_brk_sp
        lda     seenPushedP
        cmp     #flagN | flagV | flagD | flagZ | flagB | flagBit5
        jne     fail_brk_pushed_p
        lda     seenP
        cmp     #flagN | flagV | flagD | flagI | flagZ | flagB | flagBit5
        jne     fail_brk_inside_p

; zp,X and zp,Y wrap inside page zero.
        ldx     #<(zpT + i55 - $F0)   ; $F0 + X is zpT + i55 + $100
        set_ap  $00, flagZ
        lda     $F0,x
        check_a $55, 0, fail_wrap_zpx
        lda     #$EE
        sta     zw
        ldx     #<(zw - $F0)
        lda     #$6B
        sta     $F0,x
        lda     zw
        cmp     #$6B
        jne     fail_wrap_zpx
        ldy     #<(zpT + iAA - $F0)
        set_p   flagZ
        ldx     $F0,y
        check_x $AA, flagN, fail_wrap_zpy
        lda     #$EE
        sta     zw + 1
        ldx     #$9C
        ldy     #<(zw + 1 - $F0)
        stx     $F0,y
        lda     zw + 1
        cmp     #$9C
        jne     fail_wrap_zpy

; (zp,X) and (zp),Y pointers wrap inside page zero.
        ldx     #<(ptrT + 2 * iC0 - $F0)   ; $F0 + X is the pointer to absT + iC0
        lda     ($F0,x)
        cmp     #$C0
        jne     fail_wrap_indx
        lda     #$5A            ; through the pointer at $FF, high byte from $00
        sta     wrapCells
        lda     #$3C
        sta     wrapCells + 1
        lda     #$A5            ; with the high byte from $0100
        sta     wrapCellsWrong
        lda     #$C3
        sta     wrapCellsWrong + 1
        lda     #>wrapCellsWrong
        sta     $0100
        lda     passes          ; $00 is the pointer's high byte for a moment
        pha
        lda     #>wrapCells
        sta     $00
        ldx     #$FF - $F0
        lda     ($F0,x)         ; the pointer at $FF
        sta     zw
        ldy     #1
        lda     ($FF),y         ; the same, + 1
        sta     zw + 1
        pla
        sta     passes
        lda     zw
        cmp     #$5A
        jne     fail_wrap_indx
        lda     zw + 1
        cmp     #$3C
        jne     fail_wrap_indy

; abs,X and (zp),Y past $FFFF wrap to page zero.
        ldx     #<(zpT + i81 - $FFF0)  ; $FFF0 + X is zpT + i81 + $10000
        lda     $FFF0,x
        cmp     #$81
        jne     fail_wrap_ffff
        ldy     #<(zpT + i3C - $FFF0)
        lda     (ptrFFF0),y
        cmp     #$3C
        jne     fail_wrap_ffff

        lda     passes          ; passes -= 1; another pass unless it is 0
        bne     @low
        dec     passes + 1
@low:
        dec     passes
        lda     passes
        ora     passes + 1
        jne     pass
        jmp     success

; Notes the flags as JSR left them, SP and the pushed return address, then
; returns with V and Z set.
jsrTarget:
        php
        pla
        sta     seenP
        tsx
        stx     seenSP
        lda     $0101,x
        sta     seenReturn
        lda     $0102,x
        sta     seenReturn + 1
        set_p   flagV | flagZ
        rts

; The IRQ/BRK handler: notes the flags inside, SP, and the pushed P and return
; address, then sets only C and I for RTI to undo.
irqHandler:
        php
        lda     brkArmed
        jeq     fail_interrupt
        pla
        sta     seenP
        tsx
        stx     seenSP
        lda     $0101,x         ; P, then the return address low and high
        sta     seenPushedP
        lda     $0102,x
        sta     seenReturn
        lda     $0103,x
        sta     seenReturn + 1
        inc     brkCalls
        set_p   flagC
        rti

; The two places JMP ($xxFF) may go: they share their low byte, $00.
.align 256
jmpWrapRight:                   ; right: the high byte from $xx00
        jmp     afterWrap
.align 256
jmpWrapWrong:                   ; wrong: the high byte from the next page
        jmp     fail_jmp_wrap

.segment "RODATA"
jmpPointer:
        .word   jmpIndTarget

.align 256
pointerPage:
        .byte   >jmpWrapRight   ; $xx00
        .res    $FE
wrapPointer:
        .byte   <jmpWrapRight   ; $xxFF
        .byte   >jmpWrapWrong   ; $xx00 of the next page
        .res    $F7
absT:                           ; at $xxF8: absT + iAA and on lie in the next page
        table_bytes

.assert <wrapPointer = $FF, lderror, "wrapPointer must be at $xxFF"
.assert <jmpWrapRight = <jmpWrapWrong, lderror, "the JMP ($xxFF) targets must share their low byte"
.assert <absT = $F8, lderror, "absT must start at $xxF8"
.assert >(absT + iAA - 1) <> >(absT + iAA), lderror, "absT must cross a page at iAA"

vectors fail_nmi, reset, irqHandler
