; The WDC 65C02: its new instructions and what it does differently from the
; NMOS 6502. Run it with --cpu 65c02; on the NMOS part it stops at the first
; check, as $80 is no BRA there.
;
; Each check sets A (or X, Y, a memory cell) and P, runs one instruction and
; compares the result and P, pushed by PHP, with the byte worked out by hand
; (the program runs with I set and D clear but where a check says otherwise).
; The flags a check starts from differ from the ones it expects wherever they
; can, so that an instruction which leaves a flag alone is caught.
;
; New instructions: BRA, taken backwards and forwards, flags kept. ORA, AND,
; EOR, ADC, LDA, CMP, SBC and STA (zp), with X and Y nonzero so that an indexed
; mode would miss; a pointer at $FF takes its high byte from $00 (not from
; $0100, which is made to point elsewhere). BIT #imm sets Z alone, keeping N
; and V; BIT zp,X and abs,X (across a page) set N, V and Z as BIT does. INC A,
; DEC A. PHX, PHY, PLX, PLY: the byte pushed or pulled, SP, N and Z. STZ zp,
; zp,X, abs and abs,X (across a page): the cell cleared, its neighbours, A and
; P kept. TSB and TRB zp and abs: Z from A AND M (not N or V from M), then M
; with A's bits set or cleared. JMP (abs,X): the word at abs + X, that sum
; carried into the next page. RMB0-7 and SMB0-7: one bit changed, no flag.
; BBR0-7 and BBS0-7: with only bit n set, then every bit but n, each taken and
; not taken, backwards and forwards; the byte and P kept.
;
; Corrections: JMP ($xxFF) takes its high byte from the next page. Decimal ADC
; and SBC set N and Z from the result in A (the NMOS part takes them from the
; sum before the correction, or from the binary difference), including the
; SBC of an invalid digit that borrows from the high one: $90 - $0F gives $7B,
; $00 - $0B gives $8F. BRK clears D once P is pushed: D is clear in the
; handler, set in the pushed P and set again after RTI. The opcodes without an
; instruction are NOPs of one, two or three bytes: the bytes after each are
; PHPs, so a wrong length shows in SP; A, X, Y and P stay as they were.
;
; Success: $F000. Failures:
;   $F010 BRA not taken, or it changed P
;   $F020 ORA AND EOR ADC LDA CMP or SBC (zp)
;   $F030 STA (zp)
;   $F040 (zp) with the pointer at $FF: high byte not from $00
;   $F050 BIT #imm               $F060 BIT zp,X or abs,X
;   $F070 INC A or DEC A         $F080 PHX or PLX
;   $F090 PHY or PLY             $F0A0 STZ
;   $F0B0 TSB                    $F0C0 TRB
;   $F0D0 JMP (abs,X)            $F0E0 RMB0-7
;   $F0F0 SMB0-7                 $F100 BBR0-7 took the wrong way
;   $F110 BBS0-7 took the wrong way
;   $F120 BBR or BBS changed P or the byte they test
;   $F130 JMP ($xxFF) took its high byte from the same page
;   $F140 decimal 99 + 99 + carry: A or N V Z C
;   $F150 decimal 50 + 50: A or N V Z C
;   $F160 decimal 10 - 50: A or N V Z C
;   $F170 decimal 00 - 99 - borrow: A or N V Z C
;   $F180 decimal $90 - $0F: A or N V Z C
;   $F190 decimal $00 - $0B: A or N V Z C
;   $F1A0 BRK: D not cleared or I not set in the handler, or other flags changed
;   $F1B0 BRK: pushed P other than the flags before with B and bit 5 (D kept)
;   $F1C0 BRK: flags after RTI
;   $F1D0 an undefined opcode changed A, X, Y or P
;   $F1E0 an undefined opcode took another length (SP after the PHPs)
;   $F1F0 an IRQ or NMI, or a BRK outside its check

.include "program.inc"
.setcpu "65C02"                 ; the WDC set, with RMB, SMB, BBR and BBS

failure fail_bra,               $F010
failure fail_zp_ind,            $F020
failure fail_sta_zp_ind,        $F030
failure fail_zp_ind_wrap,       $F040
failure fail_bit_imm,           $F050
failure fail_bit_x,             $F060
failure fail_inc_dec_a,         $F070
failure fail_phx_plx,           $F080
failure fail_phy_ply,           $F090
failure fail_stz,               $F0A0
failure fail_tsb,               $F0B0
failure fail_trb,               $F0C0
failure fail_jmp_absx,          $F0D0
failure fail_rmb,               $F0E0
failure fail_smb,               $F0F0
failure fail_bbr,               $F100
failure fail_bbs,               $F110
failure fail_bb_changed,        $F120
failure fail_jmp_ind_page,      $F130
failure fail_adc_99_99_c,       $F140
failure fail_adc_50_50,         $F150
failure fail_sbc_10_50,         $F160
failure fail_sbc_00_99_b,       $F170
failure fail_sbc_90_0f,         $F180
failure fail_sbc_00_0b,         $F190
failure fail_brk_inside_p,      $F1A0
failure fail_brk_pushed_p,      $F1B0
failure fail_brk_rti,           $F1C0
failure fail_nop_changed,       $F1D0
failure fail_nop_length,        $F1E0
failure fail_interrupt,         $F1F0

flagsNVZC = flagN | flagV | flagZ | flagC

.segment "ZEROPAGE"
zpHigh:         .byte >wrapCell ; the high byte of the pointer at $FF
ptrCell:        .word cell      ; the (zp) pointer
zw:             .res 4          ; written by STZ, TSB, TRB, RMB, SMB; tested by BBR, BBS
bitZp:          .byte $00, $C0, $40, $80   ; read by BIT zp,X
brkArmed:       .res 1          ; nonzero while a BRK is expected
seenP:          .res 1          ; P in the BRK handler, as PHP pushes it
seenPushedP:    .res 1          ; P as BRK pushed it
                .res $FF - (* - zpHigh)
zpFF:           .byte <wrapCell ; a pointer at $FF: its high byte is at $00
.assert zpHigh = $0000, lderror, "zpHigh must be at $0000"
.assert zpFF = $00FF, lderror, "zpFF must be at $00FF"

.segment "BSS"
aw:             .res 8          ; written by STZ, TSB and TRB abs
cell:           .res 8          ; the (zp) operand; the bytes after it are decoys
wrapCell:       .res 1          ; reached through the pointer at $FF
                .res $F8 - (* - aw)
awCross:        .res 16         ; from $xxF8: awCross + 8 and on are in the next page
                .res $110 - (* - aw)
.assert awCross + 9 - $100 = aw + 1, lderror, "awCross + 9 kept in its base's page must be aw + 1"
wrapCellWrong:  .res 1          ; what the pointer at $FF reaches with its high byte from $0100
.assert aw = $0200, lderror, "aw must be at $0200"
.assert <awCross = $F8, lderror, "awCross must start at $xxF8"
.assert wrapCellWrong = wrapCell + $100, lderror, "wrapCellWrong must be one page above wrapCell"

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

; Fails to trap unless the byte at `address` is `value`; A and P are lost.
.macro check_cell address, value, trap
        lda     address
        cmp     #value
        jne     trap
.endmacro

; The byte at `address` = `value`; A is lost.
.macro set_cell address, value
        lda     #value
        sta     address
.endmacro

; `rmbn` and `smbn` (RMB and SMB of bit `bit`) on zw: only that bit changes,
; and no flag.
.macro check_rmb_smb rmbn, smbn, bit
        set_cell zw, $FF
        set_p   flagsNVZC
        rmbn    zw
        check_m zw, $FF - (1 << (bit)), flagsNVZC, fail_rmb
        set_cell zw, $00
        set_p   0
        smbn    zw
        check_m zw, 1 << (bit), 0, fail_smb
        set_cell zw, $55 & ($FF - (1 << (bit)))
        set_p   flagZ | flagC
        smbn    zw
        check_m zw, $55 | (1 << (bit)), flagZ | flagC, fail_smb
        set_p   flagN | flagV
        rmbn    zw
        check_m zw, $55 & ($FF - (1 << (bit))), flagN | flagV, fail_rmb
.endmacro

; `bbrn` and `bbsn` (BBR and BBS of bit `bit`) on zw: with only that bit set,
; then with every bit but that one set, each is taken and not taken, backwards
; and forwards; zw and P stay as they were.
.macro check_bb bbrn, bbsn, bit
        .local  badR, badS, landSet, testSet, contSet, fwdBadR, okSet
        .local  landClear, testClear, contClear, fwdBadS, okClear
        set_cell zw, 1 << (bit)
        set_p   flagsNVZC
        jmp     testSet
badR:   jmp     fail_bbr
badS:   jmp     fail_bbs
landSet:
        jmp     contSet
testSet:
        bbrn    zw, badR        ; not taken, backwards
        bbsn    zw, landSet     ; taken, backwards
        jmp     fail_bbs
contSet:
        bbrn    zw, fwdBadR     ; not taken, forwards
        bbsn    zw, okSet       ; taken, forwards
        jmp     fail_bbs
fwdBadR:
        jmp     fail_bbr
okSet:
        check_m zw, 1 << (bit), flagsNVZC, fail_bb_changed

        set_cell zw, $FF - (1 << (bit))
        set_p   0
        jmp     testClear
landClear:
        jmp     contClear
testClear:
        bbsn    zw, badS        ; not taken, backwards
        bbrn    zw, landClear   ; taken, backwards
        jmp     fail_bbr
contClear:
        bbsn    zw, fwdBadS     ; not taken, forwards
        bbrn    zw, okClear     ; taken, forwards
        jmp     fail_bbr
fwdBadS:
        jmp     fail_bbs
okClear:
        check_m zw, $FF - (1 << (bit)), 0, fail_bb_changed
.endmacro

; The undefined opcode `op`, a NOP of `length` bytes, run with A, X, Y and P
; (`flags` with I) set. Its operand bytes are $08, PHP as opcodes, and two PHPs
; follow it: run as a NOP of another length, it leaves one PHP more or fewer.
; Expects SP = $FF before.
.macro check_nop op, length, flags
        ldx     #$5A
        ldy     #$C3
        set_ap  $96, flags
        .byte   op              ; no instruction: ca65 has no mnemonic for it
        .repeat length - 1
        .byte   $08             ; its operand
        .endrepeat
        php
        php
        cmp     #$96
        jne     fail_nop_changed
        cpx     #$5A
        jne     fail_nop_changed
        cpy     #$C3
        jne     fail_nop_changed
        tsx
        cpx     #$FF - 2
        jne     fail_nop_length
        pla
        cmp     #pushed(flags)
        jne     fail_nop_changed
        pla
        cmp     #pushed(flags)
        jne     fail_nop_changed
.endmacro

.segment "CODE"
reset:
        ldx     #$FF
        txs
        cld
        sei                     ; reset set I already; the checks expect it

; BRA: always taken, whatever the flags, and leaves them alone.
        set_p   flagsNVZC
        jmp     braTest1
braBack1:
        bra     braFwd1         ; taken, forwards
        jmp     fail_bra
braTest1:
        bra     braBack1        ; taken, backwards
        jmp     fail_bra
braFwd1:
        check_p flagsNVZC, fail_bra
        set_p   0
        jmp     braTest2
braBack2:
        bra     braFwd2
        jmp     fail_bra
braTest2:
        bra     braBack2
        jmp     fail_bra
braFwd2:
        check_p 0, fail_bra

; (zp): the operand at the word at zp. X and Y are 1 throughout: an indexed
; mode would reach cell + 1 or the pointer at ptrCell + 1.
        set_cell cell + 1, $EE
        set_cell wrapCell, $5A
        set_cell wrapCellWrong, $A5
        set_cell $0100, >wrapCellWrong  ; the wrong high byte for the pointer at $FF
        ldx     #1
        ldy     #1

        set_cell cell, $80
        set_ap  $00, flagZ | flagC
        lda     (ptrCell)
        check_a $80, flagN | flagC, fail_zp_ind
        set_cell cell, $00
        set_ap  $FF, flagN | flagV
        lda     (ptrCell)
        check_a $00, flagZ | flagV, fail_zp_ind
        set_cell cell, $F0
        set_ap  $0F, flagZ | flagV
        ora     (ptrCell)
        check_a $FF, flagN | flagV, fail_zp_ind
        set_cell cell, $3C
        set_ap  $F0, flagN | flagZ | flagC
        and     (ptrCell)
        check_a $30, flagC, fail_zp_ind
        set_cell cell, $FF
        set_ap  $FF, flagN | flagC
        eor     (ptrCell)
        check_a $00, flagZ | flagC, fail_zp_ind
        set_cell cell, $01
        set_ap  $7F, flagZ
        adc     (ptrCell)
        check_a $80, flagN | flagV, fail_zp_ind
        set_cell cell, $FF
        set_ap  $01, flagsNVZC
        adc     (ptrCell)       ; 1 + $FF + 1
        check_a $01, flagC, fail_zp_ind
        set_cell cell, $41
        set_ap  $40, flagZ | flagC
        cmp     (ptrCell)
        check_a $40, flagN, fail_zp_ind
        set_cell cell, $40
        set_ap  $40, flagN
        cmp     (ptrCell)
        check_a $40, flagZ | flagC, fail_zp_ind
        set_cell cell, $01
        set_ap  $00, flagC
        sbc     (ptrCell)
        check_a $FF, flagN, fail_zp_ind
        set_cell cell, $01
        set_ap  $80, flagN | flagC
        sbc     (ptrCell)
        check_a $7F, flagV | flagC, fail_zp_ind

        set_cell cell, $00
        set_ap  $C3, flagZ | flagV
        sta     (ptrCell)
        check_a $C3, flagZ | flagV, fail_sta_zp_ind
        check_cell cell, $C3, fail_sta_zp_ind
        check_cell cell + 1, $EE, fail_sta_zp_ind

; The pointer at $FF: low byte from $FF, high byte from $00.
        set_ap  $00, flagZ | flagN
        lda     (zpFF)
        check_a $5A, 0, fail_zp_ind_wrap
        set_ap  $5A, flagN
        cmp     (zpFF)
        check_a $5A, flagZ | flagC, fail_zp_ind_wrap
        set_ap  $3C, flagZ | flagC
        sta     (zpFF)
        check_a $3C, flagZ | flagC, fail_zp_ind_wrap
        check_cell wrapCell, $3C, fail_zp_ind_wrap
        check_cell wrapCellWrong, $A5, fail_zp_ind_wrap

; BIT #imm: Z from A AND M; N and V stay as they were.
        set_ap  $0F, flagN | flagV
        bit     #$F0
        check_a $0F, flagN | flagV | flagZ, fail_bit_imm
        set_ap  $FF, flagZ
        bit     #$C0
        check_a $FF, 0, fail_bit_imm
        set_ap  $01, flagsNVZC
        bit     #$01
        check_a $01, flagN | flagV | flagC, fail_bit_imm

; BIT zp,X and abs,X: N and V from M, Z from A AND M, as BIT zp and abs.
        ldx     #1
        set_ap  $3F, flagC
        bit     bitZp,x         ; $C0
        check_a $3F, flagsNVZC, fail_bit_x
        ldx     #2
        set_ap  $40, flagN | flagZ
        bit     bitZp,x         ; $40
        check_a $40, flagV, fail_bit_x
        ldx     #0
        set_ap  $00, flagC
        bit     bitAbs,x        ; $C0
        check_a $00, flagsNVZC, fail_bit_x
        ldx     #2
        set_ap  $80, flagV | flagZ
        bit     bitAbs,x        ; $80, in the next page
        check_a $80, flagN, fail_bit_x
        ldx     #3
        set_ap  $BF, flagN
        bit     bitAbs,x        ; $40, in the next page
        check_a $BF, flagV | flagZ, fail_bit_x

; INC A and DEC A: N and Z, C and V kept.
        set_ap  $FF, flagN | flagV | flagC
        inc     a
        check_a $00, flagZ | flagV | flagC, fail_inc_dec_a
        set_ap  $7F, flagZ
        inc     a
        check_a $80, flagN, fail_inc_dec_a
        set_ap  $00, flagZ | flagC
        dec     a
        check_a $FF, flagN | flagC, fail_inc_dec_a
        set_ap  $01, flagN | flagV
        dec     a
        check_a $00, flagZ | flagV, fail_inc_dec_a

; PHX and PLX. SP is $FF here.
        ldx     #$5A
        set_p   flagN | flagZ   ; A = their value | I, not $5A
        phx
        check_p flagN | flagZ, fail_phx_plx
        tsx
        cpx     #$FE
        jne     fail_phx_plx
        check_cell $01FF, $5A, fail_phx_plx
        ldx     #$00
        set_p   flagN | flagC
        plx                     ; $5A
        check_x $5A, flagC, fail_phx_plx
        tsx
        cpx     #$FF
        jne     fail_phx_plx
        lda     #$00
        pha
        ldx     #$FF
        set_p   flagN | flagV
        plx
        check_x $00, flagZ | flagV, fail_phx_plx
        lda     #$80
        pha
        ldx     #$00
        set_p   flagZ | flagC
        plx
        check_x $80, flagN | flagC, fail_phx_plx
        tsx
        cpx     #$FF
        jne     fail_phx_plx

; PHY and PLY.
        ldy     #$A5
        set_p   flagV | flagC
        phy
        check_p flagV | flagC, fail_phy_ply
        tsx
        cpx     #$FE
        jne     fail_phy_ply
        check_cell $01FF, $A5, fail_phy_ply
        ldy     #$00
        set_p   flagZ
        ply                     ; $A5
        check_y $A5, flagN, fail_phy_ply
        tsx
        cpx     #$FF
        jne     fail_phy_ply
        lda     #$00
        pha
        ldy     #$01
        set_p   flagN | flagC
        ply
        check_y $00, flagZ | flagC, fail_phy_ply
        lda     #$01
        pha
        ldy     #$00
        set_p   flagsNVZC
        ply
        check_y $01, flagV | flagC, fail_phy_ply
        tsx
        cpx     #$FF
        jne     fail_phy_ply

; STZ zp, zp,X, abs and abs,X: the cell cleared, the cells beside it, A and P
; kept.
        lda     #$FF
        ldx     #3
@fill:  sta     zw,x
        sta     aw,x
        dex
        bpl     @fill
        ldx     #15
@fillCross:
        sta     awCross,x
        dex
        bpl     @fillCross

        set_ap  $A5, flagN | flagC
        stz     zw
        check_a $A5, flagN | flagC, fail_stz
        check_cell zw, $00, fail_stz
        check_cell zw + 1, $FF, fail_stz
        ldx     #2
        set_ap  $5A, flagV | flagZ
        stz     zw,x
        check_a $5A, flagV | flagZ, fail_stz
        check_cell zw + 1, $FF, fail_stz
        check_cell zw + 2, $00, fail_stz
        check_cell zw + 3, $FF, fail_stz
        set_ap  $81, flagN
        stz     aw + 2
        check_a $81, flagN, fail_stz
        check_cell aw + 1, $FF, fail_stz
        check_cell aw + 2, $00, fail_stz
        check_cell aw + 3, $FF, fail_stz
        ldx     #9
        set_ap  $7E, flagsNVZC
        stz     awCross,x       ; in the next page
        check_a $7E, flagsNVZC, fail_stz
        check_cell awCross + 8, $FF, fail_stz
        check_cell awCross + 9, $00, fail_stz
        check_cell awCross + 10, $FF, fail_stz
        check_cell awCross + 9 - $100, $FF, fail_stz   ; aw + 1: the sum kept in the base's page

; TSB: Z from A AND M, then M = M OR A; no other flag.
        set_cell zw, $0F
        set_ap  $F0, flagN | flagV | flagC
        tsb     zw
        check_a $F0, flagsNVZC, fail_tsb
        check_cell zw, $FF, fail_tsb
        set_cell aw, $32
        set_ap  $11, flagZ
        tsb     aw
        check_a $11, 0, fail_tsb
        check_cell aw, $33, fail_tsb
        set_cell aw, $C0        ; BIT would take N and V from it
        set_ap  $01, 0
        tsb     aw
        check_a $01, flagZ, fail_tsb
        check_cell aw, $C1, fail_tsb

; TRB: Z from A AND M, then M = M AND NOT A; no other flag.
        set_cell zw, $FF
        set_ap  $0F, flagZ
        trb     zw
        check_a $0F, 0, fail_trb
        check_cell zw, $F0, fail_trb
        set_cell aw, $F0
        set_ap  $0F, flagN | flagV | flagC
        trb     aw
        check_a $0F, flagsNVZC, fail_trb
        check_cell aw, $F0, fail_trb
        set_cell aw, $C3
        set_ap  $81, flagZ
        trb     aw
        check_a $81, 0, fail_trb
        check_cell aw, $42, fail_trb

; JMP (abs,X): the word at jumpTable + X; the last entry is in the next page.
        ldx     #0
        jmp     (jumpTable,x)
        jmp     fail_jmp_absx
jumpTarget0:
        ldx     #2
        jmp     (jumpTable,x)
        jmp     fail_jmp_absx
jumpTarget1:
        ldx     #4
        jmp     (jumpTable,x)
        jmp     fail_jmp_absx
jumpTarget2:

; RMB0-7 and SMB0-7.
        check_rmb_smb rmb0, smb0, 0
        check_rmb_smb rmb1, smb1, 1
        check_rmb_smb rmb2, smb2, 2
        check_rmb_smb rmb3, smb3, 3
        check_rmb_smb rmb4, smb4, 4
        check_rmb_smb rmb5, smb5, 5
        check_rmb_smb rmb6, smb6, 6
        check_rmb_smb rmb7, smb7, 7

; BBR0-7 and BBS0-7.
        check_bb bbr0, bbs0, 0
        check_bb bbr1, bbs1, 1
        check_bb bbr2, bbs2, 2
        check_bb bbr3, bbs3, 3
        check_bb bbr4, bbs4, 4
        check_bb bbr5, bbs5, 5
        check_bb bbr6, bbs6, 6
        check_bb bbr7, bbs7, 7

; JMP ($xxFF): the high byte from the next page. The two candidate targets
; share their low byte, so the page the high byte came from decides.
        jmp     (jmpIndPointer)
        jmp     fail_jmp_ind_page
jmpIndDone:

; Decimal ADC and SBC: A and C as on the NMOS part, N and Z from A.
        sed
        set_ap  $99, flagD | flagZ | flagC
        adc     #$99            ; the NMOS part: N clear, from $139 before the correction
        check_a $99, flagD | flagN | flagV | flagC, fail_adc_99_99_c
        set_ap  $50, flagD | flagN
        adc     #$50            ; the NMOS part: N set and Z clear, from $A0
        check_a $00, flagD | flagV | flagZ | flagC, fail_adc_50_50
        set_ap  $10, flagD | flagsNVZC
        sbc     #$50            ; the NMOS part: N set, from the binary $C0
        check_a $60, flagD, fail_sbc_10_50
        set_ap  $00, flagD | flagN | flagV
        sbc     #$99            ; the NMOS part: Z clear, from the binary $66
        check_a $00, flagD | flagZ, fail_sbc_00_99_b
        set_ap  $90, flagD | flagN | flagZ | flagC
        sbc     #$0F            ; $8B on the NMOS part, with N set from the binary $81
        check_a $7B, flagD | flagC, fail_sbc_90_0f
        set_ap  $00, flagD | flagV | flagZ | flagC
        sbc     #$0B            ; $9F on the NMOS part
        check_a $8F, flagD | flagN, fail_sbc_00_0b
        cld

; BRK: P pushed as it was (D set), then D cleared and I set; RTI brings D back.
        lda     #0
        sta     seenP
        sta     seenPushedP
        lda     #1
        sta     brkArmed
        lda     #flagN | flagD | flagC  ; I clear, for the handler to find it set
        pha
        plp
        brk
        clc                     ; padding, skipped; run, it would clear C
        php
        sei
        cld
        lda     seenP
        cmp     #flagN | flagC | flagI | flagB | flagBit5
        jne     fail_brk_inside_p
        lda     seenPushedP
        cmp     #flagN | flagD | flagC | flagB | flagBit5
        jne     fail_brk_pushed_p
        pla
        cmp     #flagN | flagD | flagC | flagB | flagBit5
        jne     fail_brk_rti
        lda     brkArmed
        jne     fail_brk_rti    ; the handler did not run

; The undefined opcodes: NOPs of their lengths. SP is $FF here.
        check_nop $02, 2, flagN | flagV | flagD | flagC
        check_nop $42, 2, flagZ
        check_nop $82, 2, flagN | flagC
        check_nop $E2, 2, flagV | flagZ
        check_nop $44, 2, flagN | flagV | flagD | flagC
        check_nop $54, 2, flagZ
        check_nop $F4, 2, flagN | flagV | flagC
        check_nop $DC, 3, flagZ | flagD
        check_nop $FC, 3, flagN | flagV | flagC
        check_nop $5C, 3, flagZ
        check_nop $03, 1, flagN | flagV | flagD | flagC
        check_nop $0B, 1, flagZ
        check_nop $23, 1, flagN | flagC
        check_nop $5B, 1, flagV | flagZ
        check_nop $8B, 1, flagN | flagV | flagD | flagC
        check_nop $BB, 1, flagZ
        check_nop $EB, 1, flagN | flagV | flagC
        check_nop $FB, 1, flagZ | flagD

        jmp     success

; Notes P as the handler finds it and as BRK pushed it, then returns.
brkHandler:
        php
        pla
        sta     seenP
        lda     brkArmed
        jeq     fail_interrupt
        tsx
        lda     $0101,x
        sta     seenPushedP
        lda     #0
        sta     brkArmed
        rti

; The targets of JMP ($xxFF), sharing their low byte.
.align 256
jmpIndRight:                    ; right: high byte from the next page
        jmp     jmpIndDone
.align 256
jmpIndWrong:                    ; wrong: high byte from $xx00 of the pointer's page
        jmp     fail_jmp_ind_page

.segment "RODATA"
        .res    $FE
bitAbs:         .byte $C0, $00, $80, $40   ; the last two in the next page

.align 256
jumpWrapped:    .word fail_jmp_absx        ; where jumpTable + 4 lands kept inside its page
                .res $FC - 2
jumpTable:      .word jumpTarget0, jumpTarget1, jumpTarget2   ; the last in the next page

.align 256
pointerPage:    .byte >jmpIndWrong         ; $xx00
                .res $FE
jmpIndPointer:  .byte <jmpIndRight         ; $xxFF
                .byte >jmpIndRight         ; $xx00 of the next page

.assert <bitAbs = $FE, lderror, "bitAbs must start at $xxFE"
.assert <jumpTable = $FC, lderror, "jumpTable must start at $xxFC"
.assert <jmpIndPointer = $FF, lderror, "jmpIndPointer must be at $xxFF"
.assert <jmpIndRight = <jmpIndWrong, lderror, "the JMP ($xxFF) targets must share their low byte"

vectors fail_interrupt, reset, brkHandler
