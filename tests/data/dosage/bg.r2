rs1 0.9
rs2 NaN
rs3 0.3
rs1 0.1
