## arrays = refusal_table (name): the arrays of the table NAME in cases/refusals.cases, which an
## argument must refuse: label and value, one row each, in file order.
function arrays = refusal_table (name)
  tables = read_cases ("refusals");
  values = tables(strcmp ({tables.name}, name)).values;
  labels = fieldnames (values);
  arrays = [labels, cellfun(@(label) values.(label), labels, "UniformOutput", false)];
endfunction
