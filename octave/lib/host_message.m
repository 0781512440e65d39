## message = host_message (name, text): err.message of a plug-in's mexErrMsgTxt (text) in Octave,
## which puts the function name and ": " in front of the text the plug-in gives.
function message = host_message (name, text)
  message = [name ": " text];
endfunction
