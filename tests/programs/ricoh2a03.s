; The NES's 2A03: an NMOS 6502 whose D flag can be set and cleared but changes
; no arithmetic, and whose LXA uses the constant $FF.
;
; SED and CLD set and clear D in P as PHP pushes it, whatever the other flags
; hold. Then ADC and SBC (on a cell in page zero), RRA and ISC (on the cell)
; and ARR # run with D set over every A, with each operand of `mList` (ARR:
; a few immediates) and each P of `pTable` (carry clear and set, N V Z clear
; and set), and must leave A, the cell and P (pushed by PHP) as the same
; instruction does from the same inputs with D clear, but with D still set.
; A few sums and differences with D set, worked out by hand as binary ones
; (the decimal ones differ), are checked on their own. LXA # over every A, a
; few X and operands gives A = X = #, with N and Z from #. The program runs
; with I set. On a failure `sweepA`, `mIndex` and `pIndex` say which inputs
; were running, `got` and `exp` what was seen and expected (A, X, Y, P, S and
; the cell).
;
; Success: $F000. Failures:
;   $F010 SED or CLD         $F020 ADC with D set     $F030 SBC with D set
;   $F040 RRA with D set     $F050 ISC with D set     $F060 ARR with D set
;   $F070 a worked binary result with D set
;   $F080 LXA                $F090 an interrupt or BRK

.include "program.inc"
.setcpu "6502X"                 ; the NMOS part with its undocumented opcodes

failure fail_sed_cld,           $F010
failure fail_adc,               $F020
failure fail_sbc,               $F030
failure fail_rra,               $F040
failure fail_isc,               $F050
failure fail_arr,               $F060
failure fail_worked,            $F070
failure fail_lxa,               $F080
failure fail_interrupt,         $F090

; The fields of `got` and `exp`.
fA = 0
fX = 1
fY = 2
fP = 3
fS = 4
fM = 5

flagsAll = flagN | flagV | flagD | flagZ | flagC

.segment "ZEROPAGE"
got:            .res 6          ; what the instruction left, by field
exp:            .res 6          ; what it should have left
sweepA:         .res 1          ; A, over every byte
mIndex:         .res 1          ; the operand, from mList
pIndex:         .res 1          ; P, from pTable
inM:            .res 1
inP:            .res 1
cell:           .res 1          ; the operand cell

gotP = got + fP
gotM = got + fM
expP = exp + fP
expM = exp + fM

; Keeps A, X, Y, P (pushed) and S in `into` (got or exp), then clears D.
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

; P = `flags` with I set, then `instr`, then PHP's byte must be `flags` with
; I, B and bit 5 set.
.macro check_flag_instr instr, flags, result
        lda     #(flags) | flagI
        pha
        plp
        instr
        php
        pla
        cmp     #(result) | flagI | flagB | flagBit5
        jne     fail_sed_cld
.endmacro

; Sets up one run: the cell = inM, X = `xval`, Y = $A5, P = inP with `dflag`
; added, A = sweepA.
.macro load_inputs dflag, xval
        lda     inM
        sta     cell
        ldx     #xval
        ldy     #$A5
        lda     inP
        ora     #dflag
        pha
        lda     sweepA
        plp
.endmacro

; `op` on the cell, or `op #imm` when `imm` is given, with D set over the
; sweep, against the same with D clear.
.macro check_binary op, trap, imm
        .local  loop
        jsr     sweep_init
loop:   jsr     sweep_load
        load_inputs 0, $5A
        .ifblank imm
        op      cell
        .else
        op      #imm
        .endif
        capture exp
        lda     cell
        sta     expM
        lda     expP
        ora     #flagD          ; D set, the rest the same
        sta     expP
        load_inputs flagD, $5A
        .ifblank imm
        op      cell
        .else
        op      #imm
        .endif
        capture got
        lda     cell
        sta     gotM
        jsr     compare
        jne     trap
        jsr     sweep_next
        jne     loop
.endmacro

; `op` on the cell from A = `valueA`, the cell `valueM` and P = `flags` (D
; added) must leave A = `resultA`, the cell `resultM` and P = `resultFlags`
; (D, I, B and bit 5 added), which a decimal `op` would not.
.macro check_worked op, valueA, valueM, flags, resultA, resultM, resultFlags
        lda     #valueM
        sta     cell
        lda     #(flags) | flagD | flagI
        pha
        lda     #valueA
        plp
        op      cell
        php
        cld
        cmp     #resultA
        jne     fail_worked
        pla
        cmp     #(resultFlags) | flagD | flagI | flagB | flagBit5
        jne     fail_worked
        lda     cell
        cmp     #resultM
        jne     fail_worked
.endmacro

; LXA #imm with X = `xval` over the sweep (the cell unused): A = X = #, N and
; Z as LDA # sets them, whatever A held.
.macro check_lxa imm, xval
        .local  loop
        jsr     sweep_init
loop:   jsr     sweep_load
        load_inputs 0, xval
        lda     #imm
        tax
        capture exp
        lda     cell
        sta     expM
        load_inputs 0, xval
        lax     #imm            ; LXA, the immediate LAX
        capture got
        lda     cell
        sta     gotM
        jsr     compare
        jne     fail_lxa
        jsr     sweep_next
        jne     loop
.endmacro

.segment "CODE"
reset:
        ldx     #$FF
        txs
        cld
        sei

; SED and CLD.
        check_flag_instr sed, 0, flagD
        check_flag_instr sed, flagsAll & ~flagD, flagsAll
        check_flag_instr sed, flagsAll, flagsAll
        check_flag_instr cld, flagsAll, flagsAll & ~flagD
        check_flag_instr cld, flagD, 0
        check_flag_instr cld, 0, 0

; The arithmetic, with D set against D clear.
        check_binary adc, fail_adc
        check_binary sbc, fail_sbc
        check_binary rra, fail_rra
        check_binary isc, fail_isc
        check_binary arr, fail_arr, $FF
        check_binary arr, fail_arr, $F0
        check_binary arr, fail_arr, $0F
        check_binary arr, fail_arr, $A5

; Worked results with D set: binary, where decimal mode would differ.
;                      A    cell  P                A    cell  P
        check_worked adc, $58, $46, 0,              $9E, $46, flagN | flagV
        check_worked adc, $09, $01, 0,              $0A, $01, 0
        check_worked adc, $99, $01, flagC,          $9B, $01, flagN
        check_worked sbc, $00, $01, flagC,          $FF, $01, flagN
        check_worked sbc, $50, $25, flagC,          $2B, $25, flagC
        check_worked rra, $58, $8C, 0,              $9E, $46, flagN | flagV
        check_worked isc, $50, $24, flagC,          $2B, $25, flagC
        check_worked isc, $00, $00, flagC,          $FF, $01, flagN

; LXA: the constant is $FF.
;                #    X
        check_lxa $00, $FF
        check_lxa $FF, $00
        check_lxa $5A, $A5
        check_lxa $80, $5A
        check_lxa $01, $FF

        jmp     success

; Starts a sweep: every A for each P of pTable for each operand of mList.
sweep_init:
        lda     #0
        sta     sweepA
        sta     pIndex
        sta     mIndex
        rts

; inM and inP (with I set) for the sweep.
sweep_load:
        ldx     mIndex
        lda     mList,x
        sta     inM
        ldx     pIndex
        lda     pTable,x
        ora     #flagI
        sta     inP
        rts

; Moves the sweep on; Z set when it is over.
sweep_next:
        inc     sweepA
        bne     @done           ; Z clear
        inc     pIndex
        lda     pIndex
        cmp     #pTableEnd - pTable
        bne     @done
        lda     #0
        sta     pIndex
        inc     mIndex
        lda     mIndex
        cmp     #mListEnd - mList
@done:  rts

; Z set when got matches exp in every field.
compare:
        ldx     #fM
@field: lda     got,x
        cmp     exp,x
        bne     @done
        dex
        bpl     @field
        lda     #0
@done:  rts

.segment "RODATA"
; The operands of the sweeps: valid and invalid BCD digits, carries out of
; either digit.
mList:  .byte   $00, $01, $09, $0F, $10, $46, $50, $7F, $80, $99, $9A, $FF
mListEnd:
; The P of the sweeps (I is added; the runs with D set add D).
pTable: .byte   0, flagC, flagN | flagV | flagZ, flagN | flagV | flagZ | flagC
pTableEnd:

vectors fail_interrupt, reset, fail_interrupt
