; The undocumented NMOS 6502 instructions, each checked against the same work
; done with documented instructions on the same inputs.
;
; Every check sets A, X, Y, P and the operand, runs the instruction and keeps
; A, X, Y, P (pushed by PHP), S and the operand cell in `got`; the documented
; computation leaves what they should be in `exp`, and the two must agree byte
; for byte (PHP pushes B and bit 5 set; the program runs with I set). On a
; failure `vecOffset`, `modeIndex` and `sweepV`, `sweepPi` say which inputs
; and mode were running.
;
; SLO, RLA, SRE, RRA, DCP and ISC run in all seven of their modes, (zp,X), zp,
; abs, (zp),Y, zp,X, abs,Y and abs,X, over the 21 rows of `vecs` (A, the cell
; and P, carries in and out, zero, negative and overflowing results), against
; the documented pair on a cell in page zero: ASL then ORA, ROL then AND, LSR
; then EOR, ROR then ADC (with the carry the rotate pushed out), DEC then CMP,
; INC then SBC. Nine rows have D set: RRA and ISC then follow decimal ADC and
; SBC, the others ignore D. Then a few decimal RRA and ISC results worked out
; by hand from the decimal ADC and SBC rules, so that a part whose ADC and SBC
; stay binary in decimal mode fails there. The absolute cell is the first byte
; of its page, so abs,X, abs,Y and (zp),Y reach it across a page.
;
; LAX (six modes) against LDA then TAX, SAX (four modes) against A & X, LAS
; against S & the cell into A, X and S, over the same rows.
;
; ANC (both opcodes), ALR, ARR, SBX and SBC #($EB) run on every A, with a few
; operands and the eight P of `pTable` (carry clear and set, N V Z clear and
; set, D clear and set), against AND with C from bit 7; AND then LSR; ARR's
; rule written out in documented code, with D clear and with D set (decimal
; fixes of both digits); AND then CMP for the flags and SBC for X; SBC #($E9).
; ANE and LXA run with A = $FF, where the part's constant drops out: over every
; X, ANE gives X & # and LXA gives # in A and X.
;
; SHA ((zp),Y and abs,Y), SHX, SHY and TAS store without a page crossing into
; pages $7E, $BF and $EE, so that H + 1 (H the high byte of the base) masks
; different bits: A & X & (H + 1), X & (H + 1), Y & (H + 1); TAS also sets
; S = A & X. The cell starts as the complement of what should land there.
;
; The 27 undocumented NOPs change no register, flag or memory, and are as long
; as they should be: their operand bytes are INX and INY, which would show if
; they ran. The abs,X ones read within a page and across one, and NOP abs,X on
; a cell leaves it alone.
;
; Success: $F000. Failures:
;   $F010 SLO                $F020 RLA                $F030 SRE
;   $F040 RRA against ROR then ADC
;   $F050 RRA in decimal mode against a worked BCD sum
;   $F060 DCP                $F070 ISC against INC then SBC
;   $F080 ISC in decimal mode against a worked BCD difference
;   $F090 LAX                $F0A0 SAX                $F0B0 LAS
;   $F0C0 ANC ($0B)          $F0D0 ANC ($2B)          $F0E0 ALR
;   $F0F0 ARR with D clear   $F100 ARR with D set     $F110 SBX
;   $F120 SBC #($EB)         $F130 ANE                $F140 LXA
;   $F150 SHA                $F160 SHX                $F170 SHY
;   $F180 TAS                $F190 a NOP changed something
;   $F1A0 an interrupt or BRK

.include "program.inc"
.setcpu "6502X"                 ; the NMOS part with its undocumented opcodes

failure fail_slo,               $F010
failure fail_rla,               $F020
failure fail_sre,               $F030
failure fail_rra,               $F040
failure fail_rra_decimal,       $F050
failure fail_dcp,               $F060
failure fail_isc,               $F070
failure fail_isc_decimal,       $F080
failure fail_lax,               $F090
failure fail_sax,               $F0A0
failure fail_las,               $F0B0
failure fail_anc_0b,            $F0C0
failure fail_anc_2b,            $F0D0
failure fail_alr,               $F0E0
failure fail_arr,               $F0F0
failure fail_arr_decimal,       $F100
failure fail_sbx,               $F110
failure fail_sbc_eb,            $F120
failure fail_ane,               $F130
failure fail_lxa,               $F140
failure fail_sha,               $F150
failure fail_shx,               $F160
failure fail_shy,               $F170
failure fail_tas,               $F180
failure fail_nop,               $F190
failure fail_interrupt,         $F1A0

idxX = $02                      ; X in the indexed modes
idxY = $10                      ; Y in them

; The modes, in the order of the opcode table (and zp,Y for LAX and SAX).
modeIndX = 0
modeZp   = 1
modeAbs  = 2
modeIndY = 3
modeZpX  = 4
modeAbsY = 5
modeAbsX = 6
modeZpY  = 7

; The fields of `got` and `exp`.
fA = 0
fX = 1
fY = 2
fP = 3
fS = 4
fM = 5                          ; the operand cell, last: compare_regs leaves it out

; The unstable stores write page:storeLow + storeIdx, within the page.
storeLow = $40
storeIdx = $0C
storePage1 = $7E                ; H + 1 = $7F
storePage2 = $BF                ; H + 1 = $C0
storePage3 = $EE                ; H + 1 = $EF

.segment "ZEROPAGE"
ptrBase:        .res idxX
ptrIndX:        .word cellA     ; (ptrBase,X) with X = idxX
ptrIndY:        .word cellA - idxY      ; (ptrIndY),Y with Y = idxY: cellA, across a page
ptrStore1:      .word storePage1 * $100 + storeLow      ; SHA (zp),Y
ptrStore2:      .word storePage2 * $100 + storeLow
ptrStore3:      .word storePage3 * $100 + storeLow
got:            .res 6          ; what the instruction left, by field
exp:            .res 6          ; what it should have left
inA:            .res 1          ; the inputs of a check
inM:            .res 1
inP:            .res 1
vecOffset:      .res 1          ; the row of vecs being run, times 3
modeIndex:      .res 1
sweepV:         .res 1          ; the byte a sweep runs over
sweepPi:        .res 1          ; the index of its P in pTable
sweepEnd:       .res 1
refImm:         .res 1          ; the operand for arr_reference
t:              .res 1          ; scratch for the documented computations
r:              .res 1
u:              .res 1
refCell:        .res 1          ; the cell the documented instructions work on
cellZ:          .res 1          ; the page-zero operand
.assert cellZ >= idxY, lderror, "cellZ - idxY must stay in page zero"

gotA = got + fA
gotX = got + fX
gotY = got + fY
gotP = got + fP
gotS = got + fS
gotM = got + fM
expA = exp + fA
expX = exp + fX
expY = exp + fY
expP = exp + fP
expS = exp + fS
expM = exp + fM

.segment "BSS"
                .res $100       ; the page below cellA
cellA:          .res 1          ; the absolute operand
.assert cellA = $0300, lderror, "cellA must be the first byte of a page"

; P = inP and A = inA; X and Y are kept.
.macro load_ap
        lda     inP
        pha
        lda     inA
        plp
.endmacro

; Keeps A, X, Y, P (pushed) and S in `into` (got or exp), then clears D so
; that what follows runs in binary.
.macro capture into
        php
        sta     into + fA
        stx     into + fX
        sty     into + fY
        pla
        sta     into + fP
        tsx
        stx     into + fS
        cld
.endmacro

; Sets `flag` in expP.
.macro expect_flag flag
        lda     expP
        ora     #flag
        sta     expP
.endmacro

; Runs `op` in `mode` on the cell the mode reaches (cellZ or cellA).
.macro op_in_mode op, mode
        .if mode = modeIndX
        op      (ptrBase,x)
        .elseif mode = modeZp
        op      cellZ
        .elseif mode = modeAbs
        op      cellA
        .elseif mode = modeIndY
        op      (ptrIndY),y
        .elseif mode = modeZpX
        op      cellZ - idxX,x
        .elseif mode = modeAbsY
        op      cellA - idxY,y
        .elseif mode = modeAbsX
        op      cellA - idxX,x
        .else
        op      cellZ - idxY,y
        .endif
.endmacro

; Stores A into, or loads A from, the cell `mode` reaches.
.macro mode_cell instr, mode
        .if mode = modeZp || mode = modeZpX || mode = modeZpY
        instr   cellZ
        .else
        instr   cellA
        .endif
.endmacro

; One combined read-modify-write `op` in `mode` on the inputs, against exp.
.macro rmw_mode op, mode, trap
        lda     #mode
        sta     modeIndex
        lda     inM
        mode_cell sta, mode
        ldx     #idxX
        ldy     #idxY
        load_ap
        op_in_mode op, mode
        capture got
        mode_cell lda, mode
        sta     gotM
        jsr     compare
        jne     trap
.endmacro

; `op` in its seven modes over the rows of vecs, against `shift` then `alu`
; on refCell.
.macro check_rmw op, shift, alu, trap
        .local  vector
        lda     #0
        sta     vecOffset
vector: jsr     load_vector
        lda     inM
        sta     refCell
        ldx     #idxX
        ldy     #idxY
        load_ap
        shift   refCell
        alu     refCell
        capture exp
        lda     refCell
        sta     expM
        .repeat 7, mode
        rmw_mode op, mode, trap
        .endrepeat
        jsr     next_vector
        jne     vector
.endmacro

; `op` on cellZ from A = `valueA`, the cell `valueM` and P = `flags` must
; leave A = `resultA`, the cell `resultM` and P = `resultFlags` (both with I
; set).
.macro check_worked op, valueA, valueM, flags, resultA, resultM, resultFlags, trap
        lda     #valueM
        sta     cellZ
        lda     #(flags) | flagI
        pha
        lda     #valueA
        plp
        op      cellZ
        php
        cld
        cmp     #resultA
        jne     trap
        pla
        cmp     #(resultFlags) | flagI | flagB | flagBit5
        jne     trap
        lda     cellZ
        cmp     #resultM
        jne     trap
.endmacro

; LAX in `mode` on the inputs, against exp.
.macro lax_mode mode
        lda     #mode
        sta     modeIndex
        lda     inM
        mode_cell sta, mode
        ldx     #idxX
        ldy     #idxY
        load_ap
        op_in_mode lax, mode
        capture got
        mode_cell lda, mode
        sta     gotM
        jsr     compare
        jne     fail_lax
.endmacro

; SAX in `mode`, with X = inM but in (zp,X), where X is the index.
.macro sax_mode mode
        lda     #mode
        sta     modeIndex
        .if mode = modeIndX
        ldx     #idxX
        .else
        ldx     inM
        .endif
        ldy     #idxY
        load_ap
        capture exp             ; only the cell changes
        lda     expA
        and     expX
        sta     expM
        eor     #$FF            ; the cell starts as the complement
        mode_cell sta, mode
        .if mode = modeIndX
        ldx     #idxX
        .else
        ldx     inM
        .endif
        ldy     #idxY
        load_ap
        op_in_mode sax, mode
        capture got
        mode_cell lda, mode
        sta     gotM
        jsr     compare
        jne     fail_sax
.endmacro

; Starts a sweep of sweepV over every byte for each P in pTable[first, last).
.macro sweep_init first, last
        lda     #0
        sta     sweepV
        lda     #first
        sta     sweepPi
        lda     #last
        sta     sweepEnd
.endmacro

; ANC #imm, at `opcode` ($0B or $2B), over every A: AND, then C = bit 7 of A.
.macro check_anc opcode, imm, trap
        .local  loop, positive
        sweep_init 0, pEnd
loop:   jsr     sweep_load
        ldx     #$5A
        ldy     #$A5
        load_ap
        and     #imm
        capture exp
        lda     expP
        and     #<~flagC
        ldx     expA
        bpl     positive
        ora     #flagC
positive:
        sta     expP
        ldx     #$5A
        ldy     #$A5
        load_ap
        .if opcode = $0B
        anc     #imm
        .else
        .byte   $2B, imm        ; ANC #imm at its second opcode, which ca65 does not emit
        .endif
        capture got
        jsr     compare_regs
        jne     trap
        jsr     sweep_next
        jne     loop
.endmacro

; ALR #imm over every A: AND, then LSR.
.macro check_alr imm
        .local  loop
        sweep_init 0, pEnd
loop:   jsr     sweep_load
        ldx     #$5A
        ldy     #$A5
        load_ap
        and     #imm
        lsr     a
        capture exp
        ldx     #$5A
        ldy     #$A5
        load_ap
        alr     #imm
        capture got
        jsr     compare_regs
        jne     fail_alr
        jsr     sweep_next
        jne     loop
.endmacro

; ARR #imm over every A with each P in pTable[first, last), against arr_reference.
.macro check_arr imm, first, last, trap
        .local  loop
        sweep_init first, last
        lda     #imm
        sta     refImm
loop:   jsr     sweep_load
        ldx     #$5A
        ldy     #$A5
        load_ap
        capture exp             ; X, Y and S; A and P follow
        jsr     arr_reference
        ldx     #$5A
        ldy     #$A5
        load_ap
        arr     #imm
        capture got
        jsr     compare_regs
        jne     trap
        jsr     sweep_next
        jne     loop
.endmacro

; SBX #imm with X = `xval`, over every A: N, Z and C of CMP # on A & X, and
; X = (A & X) - #, worked with SBC in binary.
.macro check_sbx xval, imm
        .local  loop
        sweep_init 0, pEnd
loop:   jsr     sweep_load
        lda     #xval
        sta     t
        ldx     #xval
        ldy     #$A5
        lda     inP
        pha
        lda     inA
        and     t
        plp
        cmp     #imm            ; binary whatever D holds
        capture exp
        lda     inA
        sta     expA            ; A is kept
        and     t
        sec
        sbc     #imm
        sta     expX
        ldx     #xval
        ldy     #$A5
        load_ap
        axs     #imm            ; SBX, which ca65 calls AXS
        capture got
        jsr     compare_regs
        jne     fail_sbx
        jsr     sweep_next
        jne     loop
.endmacro

; SBC #imm at $EB over every A, against SBC #imm at $E9.
.macro check_sbc_eb imm
        .local  loop
        sweep_init 0, pEnd
loop:   jsr     sweep_load
        ldx     #$5A
        ldy     #$A5
        load_ap
        sbc     #imm
        capture exp
        ldx     #$5A
        ldy     #$A5
        load_ap
        .byte   $EB, imm        ; SBC #imm at $EB, which ca65 does not emit
        capture got
        jsr     compare_regs
        jne     fail_sbc_eb
        jsr     sweep_next
        jne     loop
.endmacro

; ANE #imm with A = $FF over every X: A = X & #.
.macro check_ane imm
        .local  loop
        sweep_init 0, pEnd
loop:   jsr     sweep_load
        lda     #$FF
        sta     inA
        lda     sweepV
        sta     t
        ldx     sweepV
        ldy     #$A5
        load_ap
        lda     #imm
        and     t
        capture exp
        ldx     sweepV
        ldy     #$A5
        load_ap
        ane     #imm
        capture got
        jsr     compare_regs
        jne     fail_ane
        jsr     sweep_next
        jne     loop
.endmacro

; LXA #imm with A = $FF over every X: A = X = #.
.macro check_lxa imm
        .local  loop
        sweep_init 0, pEnd
loop:   jsr     sweep_load
        lda     #$FF
        sta     inA
        ldx     sweepV
        ldy     #$A5
        load_ap
        lda     #imm
        tax
        capture exp
        ldx     sweepV
        ldy     #$A5
        load_ap
        lax     #imm            ; LXA, the immediate LAX
        capture got
        jsr     compare_regs
        jne     fail_lxa
        jsr     sweep_next
        jne     loop
.endmacro

; The unstable stores.
kindShaIndY = 0                 ; SHA (zp),Y: A & X & (H + 1)
kindShaAbsY = 1                 ; SHA abs,Y:  A & X & (H + 1)
kindShx     = 2                 ; SHX abs,Y:  X & (H + 1)
kindShy     = 3                 ; SHY abs,X:  Y & (H + 1)
kindTas     = 4                 ; TAS abs,Y:  S = A & X, then S & (H + 1)

; Sets X and Y for a store of `kind`: the data register from inM, the index
; register to storeIdx.
.macro store_registers kind
        .if kind = kindShy
        ldx     #storeIdx
        ldy     inM
        .else
        ldx     inM
        ldy     #storeIdx
        .endif
.endmacro

; The store of `kind` into `page` (through `pointer` for SHA (zp),Y) over the
; rows of vecs: A from the row's A, the data register from its cell column.
.macro check_store kind, page, pointer, trap
        .local  vector, base, target
        base   = page * $100 + storeLow
        target = base + storeIdx
        lda     #0
        sta     vecOffset
vector: jsr     load_vector
        store_registers kind
        load_ap
        capture exp
        .if kind = kindShx || kind = kindShy
        lda     inM
        .else
        lda     inA
        and     inM
        .endif
        .if kind = kindTas
        sta     expS
        .endif
        and     #page + 1
        sta     expM
        eor     #$FF            ; the cell starts as the complement
        sta     target
        store_registers kind
        load_ap
        .if kind = kindShaIndY
        sha     (pointer),y
        .elseif kind = kindShaAbsY
        sha     base,y
        .elseif kind = kindShx
        shx     base,y
        .elseif kind = kindShy
        shy     base,x
        .else
        tas     base,y
        .endif
        capture got
        .if kind = kindTas
        ldx     #$FF            ; back to the program's stack
        txs
        .endif
        lda     target
        sta     gotM
        jsr     compare
        jne     trap
        jsr     next_vector
        jne     vector
.endmacro

; NOP `opcode` of `length` bytes with P = `flags` and X = `xval`: A, X, Y, P
; and S stay. Its operand bytes are INX and INY, so that a wrong length shows.
.macro nop_once opcode, length, flags, xval
        lda     #(flags) | flagI
        sta     inP
        lda     #$C3
        sta     inA
        ldx     #xval
        ldy     #$3C
        load_ap
        capture exp
        ldx     #xval
        ldy     #$3C
        load_ap
        .byte   opcode
        .if length >= 2
        .byte   $E8             ; INX, or the operand
        .endif
        .if length = 3
        .byte   $C8             ; INY, or the operand's high byte
        .endif
        capture got
        jsr     compare_regs
        jne     fail_nop
.endmacro

; NOP `opcode`, once with every flag set and X = $20 (abs,X crosses a page
; from $C8E8), once with none and X = $11 (it does not).
.macro check_nop opcode, length
        nop_once opcode, length, flagN | flagV | flagD | flagZ | flagC, $20
        nop_once opcode, length, 0, $11
.endmacro

; NOP abs,X (at $1C) from `base` with X = `xval` on cellA: nothing changes,
; the cell included.
.macro check_nop_read base, xval
        lda     #$96
        sta     cellA
        sta     expM
        lda     #flagN | flagZ | flagI
        sta     inP
        lda     #$69
        sta     inA
        ldx     #xval
        ldy     #$3C
        load_ap
        capture exp
        ldx     #xval
        ldy     #$3C
        load_ap
        nop     base,x
        capture got
        lda     cellA
        sta     gotM
        jsr     compare
        jne     fail_nop
.endmacro

.segment "CODE"
reset:
        ldx     #$FF
        txs
        cld
        sei

; The combined read-modify-write instructions.
        check_rmw slo, asl, ora, fail_slo
        check_rmw rla, rol, and, fail_rla
        check_rmw sre, lsr, eor, fail_sre
        check_rmw rra, ror, adc, fail_rra
;                        A    cell  P                         A    cell  P
        check_worked rra, $58, $8C, flagD,                    $04, $46, flagN | flagV | flagD | flagC, fail_rra_decimal
        check_worked rra, $99, $03, flagD,                    $01, $01, flagN | flagD | flagC, fail_rra_decimal
        check_worked rra, $12, $69, flagN | flagV | flagZ | flagD, $47, $34, flagD, fail_rra_decimal
        check_worked rra, $99, $02, flagD,                    $00, $01, flagN | flagD | flagC, fail_rra_decimal
        check_rmw dcp, dec, cmp, fail_dcp
        check_rmw isc, inc, sbc, fail_isc
        check_worked isc, $50, $24, flagD | flagC,            $25, $25, flagD | flagC, fail_isc_decimal
        check_worked isc, $00, $00, flagD | flagC,            $99, $01, flagN | flagD, fail_isc_decimal
        check_worked isc, $10, $FF, flagD,                    $09, $00, flagD | flagC, fail_isc_decimal
        check_worked isc, $46, $45, flagD | flagC,            $00, $46, flagZ | flagD | flagC, fail_isc_decimal

; LAX: LDA, then TAX.
        lda     #0
        sta     vecOffset
@lax:   jsr     load_vector
        lda     inM
        sta     refCell
        ldx     #idxX
        ldy     #idxY
        load_ap
        lda     refCell
        tax
        capture exp
        lda     refCell
        sta     expM
        lax_mode modeIndX
        lax_mode modeZp
        lax_mode modeAbs
        lax_mode modeIndY
        lax_mode modeZpY
        lax_mode modeAbsY
        jsr     next_vector
        jne     @lax

; SAX: the cell gets A & X.
        lda     #0
        sta     vecOffset
@sax:   jsr     load_vector
        sax_mode modeIndX
        sax_mode modeZp
        sax_mode modeAbs
        sax_mode modeZpY
        jsr     next_vector
        jne     @sax

; LAS abs,Y with S = the row's A: A = X = S = the cell & S, N and Z as AND sets them.
        lda     #0
        sta     vecOffset
@las:   jsr     load_vector
        lda     inM
        sta     refCell
        sta     cellA
        sta     expM
        ldy     #idxY
        lda     inP
        pha
        lda     inA
        plp
        and     refCell
        php
        sta     expA
        sta     expX
        sta     expS
        sty     expY
        pla
        sta     expP
        cld
        ldy     #idxY
        ldx     inA
        txs
        ldx     #$5A
        lda     inP
        pha
        lda     #$A5
        plp
        las     cellA - idxY,y
        capture got
        ldx     #$FF            ; back to the program's stack
        txs
        lda     cellA
        sta     gotM
        jsr     compare
        jne     fail_las
        jsr     next_vector
        jne     @las

; The immediates.
        check_anc $0B, $FF, fail_anc_0b
        check_anc $0B, $81, fail_anc_0b
        check_anc $0B, $3C, fail_anc_0b
        check_anc $2B, $FF, fail_anc_2b
        check_anc $2B, $C3, fail_anc_2b
        check_anc $2B, $7E, fail_anc_2b
        check_alr $FF
        check_alr $81
        check_alr $5A
        check_arr $FF, 0, pDecimal, fail_arr
        check_arr $F0, 0, pDecimal, fail_arr
        check_arr $0F, 0, pDecimal, fail_arr
        check_arr $A5, 0, pDecimal, fail_arr
        check_arr $FF, pDecimal, pEnd, fail_arr_decimal
        check_arr $F0, pDecimal, pEnd, fail_arr_decimal
        check_arr $0F, pDecimal, pEnd, fail_arr_decimal
        check_arr $A5, pDecimal, pEnd, fail_arr_decimal
;                  X    #
        check_sbx $FF, $00
        check_sbx $FF, $01
        check_sbx $FF, $80
        check_sbx $0F, $10
        check_sbx $F0, $80
        check_sbx $5A, $5A
        check_sbx $C3, $FF
        check_sbc_eb $00
        check_sbc_eb $01
        check_sbc_eb $45
        check_sbc_eb $7F
        check_sbc_eb $80
        check_sbc_eb $99
        check_sbc_eb $FF
        check_ane $FF
        check_ane $00
        check_ane $A5
        check_ane $3C
        check_ane $81
        check_lxa $00
        check_lxa $01
        check_lxa $5A
        check_lxa $7F
        check_lxa $80
        check_lxa $FF

; The unstable stores, in three pages.
        check_store kindShaIndY, storePage1, ptrStore1, fail_sha
        check_store kindShaIndY, storePage2, ptrStore2, fail_sha
        check_store kindShaIndY, storePage3, ptrStore3, fail_sha
        check_store kindShaAbsY, storePage1, 0, fail_sha
        check_store kindShaAbsY, storePage2, 0, fail_sha
        check_store kindShaAbsY, storePage3, 0, fail_sha
        check_store kindShx, storePage1, 0, fail_shx
        check_store kindShx, storePage2, 0, fail_shx
        check_store kindShx, storePage3, 0, fail_shx
        check_store kindShy, storePage1, 0, fail_shy
        check_store kindShy, storePage2, 0, fail_shy
        check_store kindShy, storePage3, 0, fail_shy
        check_store kindTas, storePage1, 0, fail_tas
        check_store kindTas, storePage2, 0, fail_tas
        check_store kindTas, storePage3, 0, fail_tas

; The NOPs, written as bytes: ca65 emits one opcode per mode at most.
        check_nop $1A, 1        ; implied
        check_nop $3A, 1
        check_nop $5A, 1
        check_nop $7A, 1
        check_nop $DA, 1
        check_nop $FA, 1
        check_nop $80, 2        ; immediate
        check_nop $82, 2
        check_nop $89, 2
        check_nop $C2, 2
        check_nop $E2, 2
        check_nop $04, 2        ; zp
        check_nop $44, 2
        check_nop $64, 2
        check_nop $14, 2        ; zp,X
        check_nop $34, 2
        check_nop $54, 2
        check_nop $74, 2
        check_nop $D4, 2
        check_nop $F4, 2
        check_nop $0C, 3        ; abs
        check_nop $1C, 3        ; abs,X
        check_nop $3C, 3
        check_nop $5C, 3
        check_nop $7C, 3
        check_nop $DC, 3
        check_nop $FC, 3
        check_nop_read cellA - idxX, idxX       ; across a page
        check_nop_read cellA, 0                 ; within it

        jmp     success

; Loads the row of vecs at vecOffset into inA, inM and inP (with I set).
load_vector:
        ldx     vecOffset
        lda     vecs,x
        sta     inA
        lda     vecs + 1,x
        sta     inM
        lda     vecs + 2,x
        ora     #flagI
        sta     inP
        rts

; Moves to the next row of vecs; Z set when there is none.
next_vector:
        lda     vecOffset
        clc
        adc     #3
        sta     vecOffset
        cmp     #vecsEnd - vecs
        rts

; inA = sweepV and inP = pTable[sweepPi] with I set.
sweep_load:
        ldx     sweepPi
        lda     pTable,x
        ora     #flagI
        sta     inP
        lda     sweepV
        sta     inA
        rts

; Moves the sweep on; Z set when it is over.
sweep_next:
        inc     sweepV
        bne     @more           ; Z clear
        inc     sweepPi
        lda     sweepPi
        cmp     sweepEnd
@more:  rts

; Z set when got matches exp in every field (compare) or in all but the
; cell (compare_regs).
compare:
        ldx     #fM
        bne     compare_from    ; always
compare_regs:
        ldx     #fS
compare_from:
        lda     got,x
        cmp     exp,x
        bne     @done
        dex
        bpl     compare_from
        lda     #0
@done:  rts

; ARR #refImm on inA with the carry and D of inP, worked out: sets expA and
; the N, V, Z and C of expP (whose other bits must be those of inP). With
; t = A & # and r = t >> 1 | C << 7: N and Z from r. D clear: A = r, C = bit
; 6 of r, V = bit 6 XOR bit 5 of r. D set: V = bit 6 of t XOR r; the low digit
; of r gets + 6 (no carry out of it) when (t & $0F) + (t & $01) > 5; r gets
; + $60 and C = 1 when (t & $F0) + (t & $10) > $50, else C = 0.
arr_reference:
        cld
        lda     inA
        and     refImm
        sta     t
        lda     inP
        lsr     a               ; C = the carry in
        lda     t
        ror     a
        sta     r
        lda     expP
        and     #<~(flagN | flagV | flagZ | flagC)
        sta     expP
        lda     r
        bne     :+
        expect_flag flagZ
:       lda     r
        bpl     :+
        expect_flag flagN
:       lda     inP
        and     #flagD
        bne     @decimal
        lda     r
        and     #$40
        beq     :+
        expect_flag flagC
:       lda     r
        asl     a               ; bit 5 to bit 6
        eor     r
        and     #$40
        beq     :+
        expect_flag flagV
:       lda     r
        sta     expA
        rts
@decimal:
        lda     t
        eor     r
        and     #$40
        beq     :+
        expect_flag flagV
:       lda     t               ; the low digit
        and     #$01
        sta     u
        lda     t
        and     #$0F
        clc
        adc     u
        cmp     #6
        bcc     :+
        lda     r
        clc
        adc     #6
        and     #$0F
        sta     u
        lda     r
        and     #$F0
        ora     u
        sta     r
:       lda     t               ; the high digit
        and     #$10
        sta     u
        lda     t
        and     #$F0
        clc
        adc     u               ; $F0 + $10 carries out: above $50 too
        bcs     @high
        cmp     #$51
        bcc     @done
@high:  lda     r
        clc
        adc     #$60
        sta     r
        expect_flag flagC
@done:  lda     r
        sta     expA
        rts

.segment "RODATA"
; The inputs of the read-modify-write, load and store checks (I is added to P).
;               A    cell  P
vecs:   .byte   $00, $00, 0
        .byte   $00, $80, flagC
        .byte   $7F, $01, flagN | flagV | flagZ
        .byte   $55, $AA, flagC
        .byte   $80, $FF, flagV | flagZ | flagC
        .byte   $FF, $7F, flagN
        .byte   $01, $01, 0
        .byte   $40, $3F, flagN | flagC
        .byte   $C0, $FE, flagZ
        .byte   $10, $0F, flagC
        .byte   $80, $01, flagC
        .byte   $FF, $00, flagN | flagZ | flagC
        .byte   $58, $8C, flagD
        .byte   $99, $03, flagD
        .byte   $50, $24, flagD | flagC
        .byte   $00, $00, flagD | flagC
        .byte   $10, $FF, flagD
        .byte   $12, $69, flagN | flagV | flagZ | flagD
        .byte   $9A, $FB, flagD | flagC
        .byte   $3F, $A1, flagV | flagD
        .byte   $99, $02, flagD
vecsEnd:

; The P of the sweeps (I is added): D clear from 0, D set from pDecimal.
pTable: .byte   0, flagC, flagN | flagV | flagZ, flagN | flagV | flagZ | flagC
        .byte   flagD, flagD | flagC, flagN | flagV | flagZ | flagD
        .byte   flagN | flagV | flagZ | flagD | flagC
pDecimal = 4
pEnd     = 8
imageEnd:
.assert imageEnd <= storePage1 * $100, lderror, "the program must end below the pages of the unstable stores"

vectors fail_interrupt, reset, fail_interrupt
