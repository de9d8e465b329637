#!/usr/bin/env cwl-runner
cwlVersion: v1.2
class: CommandLineTool
label: parvel, the linearizer
doc: |
  Turns FASTA whose sequences are wrapped over many lines, plain or compressed, into linear
  FASTA: one header line and one sequence line per record. parvel prints nothing unless it
  fails; its message then shows in the runner's log, and the status fails the job.
  The program runs from the PATH.

baseCommand: parvel

requirements:
  ResourceRequirement:
    coresMin: 1
    coresMax: 1
    ramMin: $(inputs.ram_mib)

inputs:
  in:
    type: File
    doc: FASTA, wrapped or linear, plain or compressed (gzip, bzip2, xz, zstd)
    inputBinding: {position: 1}
  out:
    type: string
    doc: the name of the linear FASTA written
    inputBinding: {position: 2}
  ram_mib:
    type: int
    default: 80
    doc: |
      Memory for the job in MiB: about 8 MiB of buffers and a compressed stream's window. The
      default covers gzip, bzip2, zstd up to level 19 and xz -9; zstd --ultra or --long and
      larger xz dictionaries need up to 2 GiB more.

outputs:
  linear:
    type: File
    outputBinding: {glob: $(inputs.out)}
