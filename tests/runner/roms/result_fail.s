; The failing twin of result_code.s: final code 3.
RESULT_CODE = 3
.include "result_code.s"
