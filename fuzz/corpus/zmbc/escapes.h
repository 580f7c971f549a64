#define A 1 /* "[E]a\101\400\
 b" */
#define V -2 /* "1.2.3" */
#define B 1 /* "dup" */
